#include "host/api.h"

namespace host {

// FIXME: suspension at safe points arrives with the threads implementation.
void safe_point() { }

}
