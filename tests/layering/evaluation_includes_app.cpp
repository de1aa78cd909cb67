// Must not build: the evaluation sees the features below it, not the
// programs that compose it.
#include "app/common/features.h"
