// The demo's engine step: the engine creator through COM, the machine's hardware
// profiles, and the engine the demo runs on.
#pragma once

struct IKzQuorEngine;

// Runs the steps from the given step number on (two steps); 0 with the engine in *engine
// (the caller releases it), 1 otherwise (the failing step is named). COM is initialised.
int KzDemoCreateEngine(int firstStep, IKzQuorEngine** engine);
