// What the central manager's tests share: a private registry with the capturing log
// manager and the stand-in managers registered, bodies run in processes of their own (so
// that each meets the process's first CKzInternalManagerSingleton::GetInstance), and
// views of the stand-ins.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "IKzTestManagerProbe.h"
#include "KzTestLog.h"

class KzCentralManagerTest : public testing::Test
{
protected:
    void SetUp() override;

    // Runs body in a forked child on the test's registry, with a log capture in place,
    // and reports the child's failures here. The child leaves by destroying its singletons.
    void InOwnProcess(const std::function<void(CKzTestLogCapture& capture)>& body);

    CKzTestLogRegistry m_registry;
};

// The stand-in managers' module and the central manager's library.
const char* KzTestStandInsPath();
const char* KzTestCentralManagerPath();

// The stand-in's trace; a trace with creation 0 when the object is not a stand-in.
SKzTestManagerTrace KzTestTraceOf(IUnknown* object);
// The object's identity (its IUnknown), null for null; no reference kept.
IUnknown* KzTestIdentity(IUnknown* object);
