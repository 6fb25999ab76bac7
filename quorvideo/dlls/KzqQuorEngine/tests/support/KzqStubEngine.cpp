#include "KzqStubEngine.h"

// Defined here so that the stub's table is emitted once, in this library.
CKzqStubEngine::CKzqStubEngine(const WCHAR* objectName) : CKzLightUnknown(objectName, nullptr) {}

CKzqStubEngine::~CKzqStubEngine() = default;
