// One thread's last messages: N preallocated message slots. Slot 0 keeps the first
// message pushed since the last reset; once the top has reached N - 1 the next push wraps
// to slot 1, so slots 1 to N - 1 form the ring of the newest messages. From newest to
// oldest: top, top - 1, ..., 1, then N - 1, ..., top + 1 (when wrapped), then 0.
//
// A stack belongs to one thread at a time and takes no lock of its own.
#pragma once

#include <IKzMessageManager.h>
#include <vector>

#include "KzMessage.h"
#include "KzUnknown.h"

class CMessageStack : public IKzMessageStack, public CKzLightUnknown
{
public:
    // Capacities a stack accepts: the wrap goes to slot 1, and N is kept in a signed byte.
    static constexpr INT8 kMinCapacity = 2;
    static constexpr INT8 kMaxCapacity = 127;

    // A new empty stack with one reference for the creator; null when the capacity is
    // outside 2..127 or the slots cannot be allocated.
    static CMessageStack* Create(INT8 capacity);

    KZ_DECLARE_IUNKNOWN

    // Drops every slot's payload and empties the stack.
    STDMETHODIMP Reset() override;
    // The walks hand out the stack's own slots (no reference added) and null past either
    // end; S_OK, or KZ_E_INVALID_PARAMETER for a null out pointer.
    STDMETHODIMP GetFirst(IKzMessage** message) override;
    STDMETHODIMP GetTop(IKzMessage** message) override;
    STDMETHODIMP GetPrevious(IKzMessage** message) override;
    STDMETHODIMP GetNext(IKzMessage** message) override;
    // Copies the message (its payload with a reference of the slot's own) and the source
    // position of the block into the next slot. Without a block the slot's position is
    // cleared, so it never shows the position of an older message.
    STDMETHODIMP Push(IKzMessage* message, const SKzMessageDetails* details) override;
    // Logs the count and every message from the newest through the given log manager when
    // it is enabled; the result of the last step of the walk.
    STDMETHODIMP DumpMessageContent(IKzLogManager* logManager, DWORD moduleId, DWORD area) override;

    // The number of messages held: N once wrapped, else top + 1.
    INT GetCount() const;
    bool HasWrapped() const { return m_bWrapped != 0; }

private:
    explicit CMessageStack(INT8 capacity);
    ~CMessageStack() override = default;

    // Positions in the order from newest to oldest; -1 past the end.
    INT8 OlderThan(INT8 index) const;
    INT8 NewerThan(INT8 index) const;
    // Moves the cursor to index and hands out that slot; null, with the cursor kept, for -1.
    HRESULT HandOut(INT8 index, IKzMessage** message);

    // A slot: a preallocated message record, cleared (kind 0, interpretation 0, code 0,
    // no payload) until it is first written.
    struct SSlot
    {
        SSlot() : oMessage(0, 0, S_OK, nullptr) {}
        CKzMessage oMessage;
    };

    std::vector<SSlot> m_oSlots;
    BYTE m_bWrapped;
    INT8 m_cCapacity;
    INT8 m_cCursor;
    INT8 m_cTop;   // -1 when empty
};
