#include "engine/Decibels.h"
