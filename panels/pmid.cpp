#include "panels/pmid.h"
