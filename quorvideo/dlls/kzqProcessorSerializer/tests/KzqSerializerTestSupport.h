// What the serializer tests share: the apartment of the test thread, a gate operation that
// holds the executor until the test opens it, and the test's journal.
#pragma once

#include <gtest/gtest.h>

#include <objbase.h>

#include <memory>
#include <string>

#include <IKzProcessorSerializer.h>
#include <KzSmartPtr.h>

#include "KzqTestOperation.h"

// Bound of every wait of the tests for something the serializer should do.
constexpr DWORD kKzqTestWaitMs = 60000;

// A manual-reset event owned by the test.
class CKzqTestEvent
{
public:
    CKzqTestEvent() : m_hEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~CKzqTestEvent() { CloseHandle(m_hEvent); }
    CKzqTestEvent(const CKzqTestEvent&) = delete;
    CKzqTestEvent& operator=(const CKzqTestEvent&) = delete;

    HANDLE Get() const { return m_hEvent; }
    void Set() const { SetEvent(m_hEvent); }
    bool Wait() const { return WaitForSingleObject(m_hEvent, kKzqTestWaitMs) == WAIT_OBJECT_0; }

private:
    HANDLE m_hEvent;
};

class CKzqSerializerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_pJournal = std::make_shared<CKzqTestJournal>();
    }
    void TearDown() override { CoUninitialize(); }

    // Cues an operation and lets go of the test's reference; its state stays readable.
    std::shared_ptr<CKzqTestOperation::SState> Cue(IKzProcessorSerializer* serializer, ULONGLONG key,
                                                   const std::string& name, HANDLE input = nullptr)
    {
        CKzqTestOperation* operation = CKzqTestOperation::Make(m_pJournal, key, name, input);
        std::shared_ptr<CKzqTestOperation::SState> state = operation->State();
        EXPECT_EQ(serializer->CueOperation(operation), S_OK);
        operation->Release();
        return state;
    }

    // Cues an operation that holds the executor until the gate opens; returns once the
    // executor is inside it.
    void CueGate(IKzProcessorSerializer* serializer, ULONGLONG key = 0)
    {
        CKzqTestOperation* operation = CKzqTestOperation::Make(m_pJournal, key, "gate");
        HANDLE entered = m_oGateEntered.Get();
        HANDLE gate = m_oGate.Get();
        operation->SetAction([entered, gate] {
            SetEvent(entered);
            WaitForSingleObject(gate, kKzqTestWaitMs);
        });
        ASSERT_EQ(serializer->CueOperation(operation), S_OK);
        operation->Release();
        ASSERT_TRUE(m_oGateEntered.Wait());
    }
    void OpenGate() { m_oGate.Set(); }

    std::shared_ptr<CKzqTestJournal> m_pJournal;
    CKzqTestEvent m_oGate;
    CKzqTestEvent m_oGateEntered;
};
