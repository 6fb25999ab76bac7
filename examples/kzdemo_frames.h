// The demo's frame steps: a pool of 1920x1080 surfaces made by the engine, and frames
// passed from a producer thread to a consumer thread through it.
#pragma once

struct IKzQuorEngine;

// Runs the steps from the given step number on, printing what each does; 0 when every
// step succeeded, 1 otherwise (the failing step is named). COM is initialised.
int KzDemoRunFrames(int firstStep, IKzQuorEngine* engine);
