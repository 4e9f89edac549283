/*
 * Defines the converter's single run state, which starts out all zero.
 */
#include "converter/conversion.h"

ConversionRun conversion;
