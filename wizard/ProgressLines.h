#pragma once
// The progress lines moved to the action engine, which podtool shares.
#include "actions/ProgressLines.h"
