#include "link/upload.h"
