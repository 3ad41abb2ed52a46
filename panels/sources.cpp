#include "panels/sources.h"
