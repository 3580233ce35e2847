// linkplacer's one application object; the framework's WinMain runs it.
#include "shortcut.h"

CShortcutApp theApp;
