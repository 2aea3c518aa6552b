#pragma once

// The level accumulator is shared by the player and the recorder, so it lives
// with the tape model, below both.
#include "model/LevelAccumulator.h"
