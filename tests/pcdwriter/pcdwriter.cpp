#include "pcdwriter.h"
