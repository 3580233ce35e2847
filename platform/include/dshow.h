// The media pipeline, as a program that builds and runs graphs sees it.
#pragma once

#include "amvideo.h"
#include "evcode.h"
#include "objbase.h"
#include "strmif.h"
#include "uuids.h"
#include "vfwmsgs.h"
