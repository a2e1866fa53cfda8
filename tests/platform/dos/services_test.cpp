#include "dos_support.h"
