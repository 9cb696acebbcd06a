// What a step of an update came to: StepResult, which the settings steps share, lives with the
// serial link (serial/step_result.h); the firmware steps include it from here.
#pragma once

#include "serial/step_result.h"
