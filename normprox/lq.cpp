#include "normprox.h"
