// Fixed-width stand-ins for the Windows types the engine is written against. They live in the
// native seam, which is written with them too.
#pragma once
#include "platform/native/types.h"
