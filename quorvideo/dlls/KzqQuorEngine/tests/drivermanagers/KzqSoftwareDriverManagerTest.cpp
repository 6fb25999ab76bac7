// The software driver manager: which slots and codes it serves, how it checks each
// request, the synchronisation objects it makes (records, named events and their names)
// and the follow relation of read-only aliases with which write completion spreads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <deque>
#include <vector>

#include <windows.h>

#include <KzResultCodes.h>

#include "KzqStubEngine.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"
#include "drivermanagers/KzqSynchronization.h"

namespace
{

// The zero timeout makes this a poll that never blocks. Waiting does not reset a manual-reset
// event, so asking twice gives the same answer.
bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// The process id is printed as a signed decimal and the other two as hexadecimal, hence the casts.
// The longest name, a write name with an eleven-character process id, has 43 characters and fits
// the buffer.
std::string Format(const char* format, DWORD a, DWORD b, DWORD c)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, static_cast<int>(a), static_cast<unsigned>(b), static_cast<unsigned>(c));
    return text;
}

// One synchronisation object made through the manager, with its two events opened.
struct SObject
{
    // Serves as request and answer alike: after creation it holds the identifier, the event names
    // and the record address. It keeps the identifier after a release, which lets tests name an
    // object that is gone.
    SKzSynchroObjectCreate create{};
    // Points to the object's own record, which the test reads and writes directly but does not
    // free.
    SKzSynchroObjectRecord* record = nullptr;
    // Both handles are the test's own, opened by name. They keep the events alive after the
    // object's release and stay null for an object without events.
    HANDLE readEvent = nullptr;
    HANDLE writeEvent = nullptr;
};

// Every test starts with a new manager, an empty object table and a name sequence at 0. Create,
// Identify and Link send the requests, and the effects are read from the shared records and
// events.
class KzqSoftwareDriverManager : public testing::Test
{
protected:
    void TearDown() override
    {
        for (SObject& o : m_objects) {
            if (o.readEvent)
                CloseHandle(o.readEvent);
            if (o.writeEvent)
                CloseHandle(o.writeEvent);
        }
        m_pManager->Release();
    }

    // Slot 2 is the default because the synchronisation requests are served there; slot 9 accepts
    // the same codes without acting on them.
    HRESULT Control(ULONG code, void* in, ULONG inSize, void* out, ULONG outSize, ULONG index = 2)
    {
        return m_pManager->IoControl(index, code, in, inSize, out, outSize);
    }

    // Returns a reference into m_objects, valid until the fixture goes. The kind travels in the
    // request, while the alias type is written into the record afterwards, so it is in place
    // before any link is made.
    SObject& Create(ULONG kind, LONG aliasType = 0)
    {
        m_objects.emplace_back();
        SObject& o = m_objects.back();
        o.create.dwSize = sizeof(o.create);
        o.create.dwRecordKind = kind;
        // One buffer is passed as input and output, so the answer replaces the request in place.
        EXPECT_EQ(Control(KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, &o.create, sizeof(o.create), &o.create,
                          sizeof(o.create)),
                  S_OK);
        // The address comes back as a 64-bit number and is narrowed to pointer width before the
        // cast.
        o.record = reinterpret_cast<SKzSynchroObjectRecord*>(static_cast<ULONG_PTR>(o.create.ui64RecordAddress));
        o.record->lAliasType = aliasType;
        if (kind != keKzSynchroObjectNoEvents) {
            // The names in the answer lack the "Global\\" prefix under which the events are found,
            // so it is put in front here.
            o.readEvent = OpenEventA(EVENT_ALL_ACCESS, FALSE, ("Global\\" + std::string(o.create.szReadDoneEventName)).c_str());
            o.writeEvent =
                OpenEventA(EVENT_ALL_ACCESS, FALSE, ("Global\\" + std::string(o.create.szWriteDoneEventName)).c_str());
        }
        return o;
    }

    // For requests that name a single object: release and write completion. The identifier goes in
    // a local record, so the clearing done by a release does not reach the object's own copy.
    HRESULT Identify(ULONG code, const SObject& o)
    {
        SKzSynchroObjectId id = {sizeof(id), 0, o.create.ui64Identifier};
        return Control(code, &id, sizeof(id), nullptr, 0);
    }
    // The alias comes first and its reference second, for assigning and flushing alike; swapping
    // them would turn the follow relation round.
    HRESULT Link(ULONG code, const SObject& alias, const SObject& reference)
    {
        SKzSynchroObjectAlias request = {sizeof(request), 0, alias.create.ui64Identifier,
                                         reference.create.ui64Identifier};
        return Control(code, &request, sizeof(request), &request, sizeof(request));
    }

    CKzqSoftwareDriverManager* m_pManager = new CKzqSoftwareDriverManager();
    // A deque, because emplace_back leaves references to its elements valid. With a vector, a
    // second Create could move the object that the first one returned.
    std::deque<SObject> m_objects;
};

TEST_F(KzqSoftwareDriverManager, ServesTheMiscellaneousAndOnBoardComponentsSlotsOnly)
{
    ULONG level = 16;
    // The index decides first: the same well-formed priority request succeeds on slot 2 and is
    // refused on 0, 11 and 0xFFFFFFFF. Slot 9 answers S_OK whatever the code, even to a create
    // request without buffers. On slot 2 the code must be a served one, and then pointer and size
    // are checked.
    struct Case
    {
        ULONG index;
        ULONG code;
        void* in;
        ULONG inSize;
        HRESULT expected;
    } cases[] = {
        {2, KZ_IOCTL_MISC_SET_REALTIME_PRIORITY, &level, 4, S_OK},
        {9, 0x900F2400, nullptr, 0, S_OK},
        {9, KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, nullptr, 0, S_OK},
        {0, KZ_IOCTL_MISC_SET_REALTIME_PRIORITY, &level, 4, KZ_E_DEVICE_NOT_PRESENT},
        {1, 0xB0002C00, nullptr, 0, KZ_E_DEVICE_NOT_PRESENT},
        {3, KZ_IOCTL_MEM_ALLOCATE_SURFACE, nullptr, 0, KZ_E_DEVICE_NOT_PRESENT},
        {4, 0x90072400, nullptr, 0, KZ_E_DEVICE_NOT_PRESENT},
        {7, KZ_IOCTL_CLEAR_ON_BOARD_SURFACE, nullptr, 0, KZ_E_DEVICE_NOT_PRESENT},
        {10, 0xA0002800, nullptr, 0, KZ_E_DEVICE_NOT_PRESENT},
        {11, KZ_IOCTL_MISC_SET_REALTIME_PRIORITY, &level, 4, KZ_E_DEVICE_NOT_PRESENT},
        {0xFFFFFFFF, KZ_IOCTL_MISC_SET_REALTIME_PRIORITY, &level, 4, KZ_E_DEVICE_NOT_PRESENT},
        // Codes of the miscellaneous driver that the manager does not serve.
        {2, KZ_IOCTL_MISC_REGISTER_PROCESS_MEMORY, &level, 4, KZ_E_DEVICE_NOT_PRESENT},
        {2, KZ_IOCTL_MISC_LOCK_MEMORY, &level, 4, KZ_E_DEVICE_NOT_PRESENT},
        {2, KZ_IOCTL_MISC_GET_PHYSICAL_ADDRESS, &level, 4, KZ_E_DEVICE_NOT_PRESENT},
        {2, 0x900A2401, &level, 4, KZ_E_DEVICE_NOT_PRESENT},
        {2, 0, nullptr, 0, KZ_E_DEVICE_NOT_PRESENT},
        // The priority level is one 32-bit word.
        {2, KZ_IOCTL_MISC_SET_REALTIME_PRIORITY, nullptr, 4, KZ_E_INVALID_PARAMETER},
        {2, KZ_IOCTL_MISC_SET_REALTIME_PRIORITY, &level, 3, KZ_E_INVALID_STRUCTURE_SIZE},
        {2, KZ_IOCTL_MISC_SET_REALTIME_PRIORITY, &level, 8, KZ_E_INVALID_STRUCTURE_SIZE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Control(c.code, c.in, c.inSize, nullptr, 0, c.index), c.expected)
            << std::hex << c.index << " " << c.code;
    // Shows that the create request accepted on slot 9 made no object.
    EXPECT_EQ(m_pManager->GetSynchroObjectTable()->GetObjectCount(), 0u);
}

TEST_F(KzqSoftwareDriverManager, DeviceQueriesAnswerOnlyOnTheReservedProfile)
{
    // The class is arbitrary: the profile type alone decides the answer.
    const GUID anyClass = {0xB81A8E5F, 0x9CA9, 0x4CFA, {0x8B, 0xC4, 0xCD, 0x75, 0xFF, 0x4B, 0xD1, 0x64}};
    ULONG count = 7;
    // Before Initialize there is no profile type yet, so the queries are refused just as for an
    // ordinary profile.
    EXPECT_EQ(m_pManager->GetDeviceCount(anyClass, &count), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_pManager->GetDeviceDescription(anyClass, 0, nullptr), KZ_E_INVALID_PARAMETER);
    CKzqProfileStubEngine* engine = new CKzqProfileStubEngine(34, 0);
    ASSERT_EQ(m_pManager->Initialize(engine), S_OK);
    engine->Release();
    EXPECT_EQ(m_pManager->GetDeviceCount(anyClass, &count), S_OK);
    // The query succeeds but leaves the caller's count alone: it is still the 7 set above. For the
    // same reason the null description below is accepted.
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(m_pManager->GetDeviceDescription(anyClass, 0, nullptr), S_OK);
}

TEST_F(KzqSoftwareDriverManager, InitializeTakesTheProfileTypeFromTheEngine)
{
    const GUID anyClass = {0xB81A8E5F, 0x9CA9, 0x4CFA, {0x8B, 0xC4, 0xCD, 0x75, 0xFF, 0x4B, 0xD1, 0x64}};
    // In the last row the engine carries type 34 but refuses to tell it, so the manager must not
    // end up with that type and its queries stay refused.
    struct Case
    {
        ULONG profileType;
        HRESULT engineAnswer;
        HRESULT initialize;
        HRESULT queries;
    } cases[] = {
        {34, S_OK, S_OK, S_OK},
        {7, S_OK, S_OK, KZ_E_INVALID_PARAMETER},
        {34, E_NOTIMPL, KZ_E_FAIL, KZ_E_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // A new manager per row, so a type taken in one row cannot answer the queries of the next.
        CKzqSoftwareDriverManager* manager = new CKzqSoftwareDriverManager();
        CKzqProfileStubEngine* engine = new CKzqProfileStubEngine(c.profileType, 0, c.engineAnswer);
        EXPECT_EQ(manager->Initialize(engine), c.initialize) << c.profileType;
        ULONG count = 0;
        EXPECT_EQ(manager->GetDeviceCount(anyClass, &count), c.queries) << c.profileType;
        engine->Release();
        manager->Release();
    }
    EXPECT_EQ(m_pManager->Initialize(nullptr), KZ_E_FAIL);
}

TEST_F(KzqSoftwareDriverManager, AnswersItsInterfaceOnQuery)
{
    IKzqKernelDriverManager* manager = nullptr;
    ASSERT_EQ(m_pManager->QueryInterface(IID_IKzqKernelDriverManager, reinterpret_cast<void**>(&manager)), S_OK);
    EXPECT_EQ(manager, static_cast<IKzqKernelDriverManager*>(m_pManager));
    manager->Release();
}

TEST_F(KzqSoftwareDriverManager, RequestsWithWrongRecordsAreRefusedWithoutEffect)
{
    // The one valid object, so that requests which fail on size or pointer would otherwise have
    // had something to act on.
    SObject& object = Create(keKzSynchroObjectNormal);
    const ULONGLONG id = object.create.ui64Identifier;

    // The valid pattern from which the wrong records are copied; each copy differs in one field,
    // so the expected error has a single cause.
    SKzSynchroObjectCreate create{};
    create.dwSize = sizeof(create);
    create.dwRecordKind = 1;
    SKzSynchroObjectCreate badSize = create;
    // One less than the true 152 bytes. The identifier and alias records below do the same with 15
    // for 16 and 23 for 24.
    badSize.dwSize = 151;
    SKzSynchroObjectCreate kindZero = create;
    kindZero.dwRecordKind = 0;
    SKzSynchroObjectCreate kindFour = create;
    kindFour.dwRecordKind = 4;
    SKzSynchroObjectCreate out{};

    SKzSynchroObjectId objectId = {sizeof(objectId), 0, id};
    SKzSynchroObjectId badId = {15, 0, id};
    // The table holds one object, so any other value is unknown to it.
    SKzSynchroObjectId unknownId = {sizeof(unknownId), 0, id + 8};
    SKzSynchroObjectId nullId = {sizeof(nullId), 0, 0};
    // Alias and reference are the same object: the record is well formed, and the refusal comes
    // from the relation.
    SKzSynchroObjectAlias alias = {sizeof(alias), 0, id, id};
    SKzSynchroObjectAlias badAlias = {23, 0, id, id};
    SKzSynchroObjectAlias unknownAlias = {sizeof(alias), 0, id + 8, id};
    SKzSynchroObjectAlias unknownReference = {sizeof(alias), 0, id, id + 8};
    SKzSynchroObjectAlias aliasOut{};

    // The size passed with the buffer and the size word inside the record are checked separately,
    // so each has rows of its own. A null pointer with a correct size is an invalid parameter, not
    // a wrong size. An unknown alias is an invalid parameter too, whereas an unknown reference
    // gives KZ_E_FAIL.
    struct Case
    {
        const char* what;
        ULONG code;
        void* in;
        ULONG inSize;
        void* out;
        ULONG outSize;
        HRESULT expected;
    } cases[] = {
        {"create: no input", KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, nullptr, 152, &out, 152, KZ_E_INVALID_PARAMETER},
        {"create: short input", KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, &create, 151, &out, 152,
         KZ_E_INVALID_STRUCTURE_SIZE},
        {"create: long input", KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, &create, 153, &out, 152,
         KZ_E_INVALID_STRUCTURE_SIZE},
        {"create: size word", KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, &badSize, 152, &out, 152,
         KZ_E_INVALID_STRUCTURE_SIZE},
        {"create: no output", KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, &create, 152, nullptr, 152,
         KZ_E_INVALID_PARAMETER},
        {"create: short output", KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, &create, 152, &out, 100,
         KZ_E_INVALID_STRUCTURE_SIZE},
        {"create: kind 0", KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, &kindZero, 152, &out, 152, KZ_E_INVALID_PARAMETER},
        {"create: kind 4", KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, &kindFour, 152, &out, 152, KZ_E_INVALID_PARAMETER},
        {"release: no input", KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT, nullptr, 16, nullptr, 0, KZ_E_INVALID_PARAMETER},
        {"release: short input", KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT, &objectId, 8, nullptr, 0,
         KZ_E_INVALID_STRUCTURE_SIZE},
        {"release: size word", KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT, &badId, 16, nullptr, 0,
         KZ_E_INVALID_STRUCTURE_SIZE},
        {"release: unknown", KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT, &unknownId, 16, nullptr, 0,
         KZ_E_INVALID_PARAMETER},
        {"release: none", KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT, &nullId, 16, nullptr, 0, KZ_E_INVALID_PARAMETER},
        {"written: long input", KZ_IOCTL_MISC_WRITE_COMPLETED, &objectId, 24, nullptr, 0,
         KZ_E_INVALID_STRUCTURE_SIZE},
        {"written: unknown", KZ_IOCTL_MISC_WRITE_COMPLETED, &unknownId, 16, nullptr, 0, KZ_E_INVALID_PARAMETER},
        {"assign: short input", KZ_IOCTL_MISC_ASSIGN_ALIAS, &alias, 16, &aliasOut, 24, KZ_E_INVALID_STRUCTURE_SIZE},
        {"assign: size word", KZ_IOCTL_MISC_ASSIGN_ALIAS, &badAlias, 24, &aliasOut, 24, KZ_E_INVALID_STRUCTURE_SIZE},
        {"assign: short output", KZ_IOCTL_MISC_ASSIGN_ALIAS, &alias, 24, &aliasOut, 16, KZ_E_INVALID_STRUCTURE_SIZE},
        {"assign: output size only", KZ_IOCTL_MISC_ASSIGN_ALIAS, &alias, 24, nullptr, 24, KZ_E_INVALID_PARAMETER},
        {"assign: unknown alias", KZ_IOCTL_MISC_ASSIGN_ALIAS, &unknownAlias, 24, &aliasOut, 24,
         KZ_E_INVALID_PARAMETER},
        {"assign: unknown reference", KZ_IOCTL_MISC_ASSIGN_ALIAS, &unknownReference, 24, &aliasOut, 24, KZ_E_FAIL},
        {"assign: itself", KZ_IOCTL_MISC_ASSIGN_ALIAS, &alias, 24, &aliasOut, 24, KZ_E_INVALID_PARAMETER},
        {"flush: no input", KZ_IOCTL_MISC_FLUSH_ALIAS, nullptr, 24, &aliasOut, 24, KZ_E_INVALID_PARAMETER},
        {"flush: size word", KZ_IOCTL_MISC_FLUSH_ALIAS, &badAlias, 24, &aliasOut, 24, KZ_E_INVALID_STRUCTURE_SIZE},
        {"flush: unknown alias", KZ_IOCTL_MISC_FLUSH_ALIAS, &unknownAlias, 24, &aliasOut, 24, KZ_E_INVALID_PARAMETER},
        {"flush: unknown reference", KZ_IOCTL_MISC_FLUSH_ALIAS, &unknownReference, 24, &aliasOut, 24, KZ_E_FAIL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Control(c.code, c.in, c.inSize, c.out, c.outSize), c.expected) << c.what;

    // The refused create requests left no object behind, and the refused releases did not remove
    // the existing one.
    EXPECT_EQ(m_pManager->GetSynchroObjectTable()->GetObjectCount(), 1u);
    EXPECT_EQ(object.record->lReadCount, 0);
    // A successful release sets the identifier to zero in the caller's record; a refused one must
    // leave it.
    EXPECT_EQ(objectId.ui64Identifier, id);
}

TEST_F(KzqSoftwareDriverManager, ReleaseRemovesTheObjectOnceAndClearsTheIdentifier)
{
    SObject& object = Create(keKzSynchroObjectNormal);
    SKzSynchroObjectId id = {sizeof(id), 0, object.create.ui64Identifier};
    ASSERT_EQ(Control(KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT, &id, sizeof(id), nullptr, 0), S_OK);
    // No output buffer was passed, so the zero was written into the input record.
    EXPECT_EQ(id.ui64Identifier, 0u);
    EXPECT_EQ(m_pManager->GetSynchroObjectTable()->GetObjectCount(), 0u);
    // The identifier is put back because zero is refused in any case; this way the refusal shows
    // that the object itself is gone.
    id.ui64Identifier = object.create.ui64Identifier;
    EXPECT_EQ(Control(KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT, &id, sizeof(id), nullptr, 0), KZ_E_INVALID_PARAMETER);
}

TEST_F(KzqSoftwareDriverManager, ObjectsGetAZeroedRecordAndUnsignalledNamedEventsNamedForProcessThreadAndSequence)
{
    // Numbering starts at 0 for a new manager. With process 1234 and thread 0x1F4, the third read
    // event is Read1234Thread000001F4Event00000002.
    for (DWORD sequence = 0; sequence < 3; ++sequence) {
        SObject& object = Create(keKzSynchroObjectNormal);
        EXPECT_EQ(std::string(object.create.szReadDoneEventName),
                  Format("Read%dThread%08XEvent%08X", GetCurrentProcessId(), GetCurrentThreadId(), sequence));
        EXPECT_EQ(std::string(object.create.szWriteDoneEventName),
                  Format("Write%dThread%08XEvent%08X", GetCurrentProcessId(), GetCurrentThreadId(), sequence));
        // A null handle would mean that no event exists under the reported name, and the checks
        // below need a real one.
        ASSERT_NE(object.readEvent, nullptr);
        ASSERT_NE(object.writeEvent, nullptr);
        EXPECT_FALSE(IsSignalled(object.readEvent));
        EXPECT_FALSE(IsSignalled(object.writeEvent));
        // Manual reset: a signalled event stays signalled.
        SetEvent(object.readEvent);
        EXPECT_TRUE(IsSignalled(object.readEvent));
        EXPECT_TRUE(IsSignalled(object.readEvent));

        // Apart from the two size words, 192 for the record and 64 for the status block in it,
        // every byte must be zero. Create wrote the alias type as well, but its default is 0, so
        // the comparison still holds.
        SKzSynchroObjectRecord expected{};
        expected.dwSize = 192;
        expected.sStatusBlock.dwSize = 64;
        EXPECT_EQ(std::memcmp(object.record, &expected, sizeof(expected)), 0);
    }
}

TEST_F(KzqSoftwareDriverManager, ASecondManagerOnTheSameThreadTakesOtherNames)
{
    // Takes sequence 0 and keeps its events open, so that name is in use when the other manager
    // creates its object.
    SObject& first = Create(keKzSynchroObjectNormal);
    auto* other = new CKzqSoftwareDriverManager();
    SKzSynchroObjectCreate create{};
    create.dwSize = sizeof(create);
    create.dwRecordKind = keKzSynchroObjectNormal;
    ASSERT_EQ(other->IoControl(2, KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT, &create, sizeof(create), &create,
                               sizeof(create)),
              S_OK);
    EXPECT_STRNE(create.szReadDoneEventName, first.create.szReadDoneEventName);
    // Process and thread are the same, so the sequence alone can tell the names apart: 0 is taken
    // and the other manager ends at 1.
    EXPECT_EQ(std::string(create.szReadDoneEventName),
              Format("Read%dThread%08XEvent%08X", GetCurrentProcessId(), GetCurrentThreadId(), 1));
    other->Release();
}

TEST_F(KzqSoftwareDriverManager, SequencesAbove32BitsUseTheLongNames)
{
    // Both are preset to the opposite of what is expected, so the checks pass only if the
    // constructor writes them.
    bool nameTaken = true;
    HRESULT hr = E_FAIL;
    // Built directly, since reaching such a sequence through requests would take over four
    // thousand million objects. 0x100000002 needs sixteen digits, 00000001 and 00000002 in a row,
    // and the word before them is shortened to "Ev".
    auto* object = new CKzqSynchronization(1234, 0x1F4, keKzSynchroObjectNormal, 0x100000002ULL, &nameTaken, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_FALSE(nameTaken);
    EXPECT_STREQ(object->GetReadName(), "Read1234Thread000001F4Ev0000000100000002");
    EXPECT_STREQ(object->GetWriteName(), "Write1234Thread000001F4Ev0000000100000002");
    // Gives up the reference from the construction; no manager holds this object.
    object->NonDelegatingRelease();

    // The same low half, 2, without a high half gives the short form. Cut to 32 bits, both
    // sequences would have got the same name.
    object = new CKzqSynchronization(1234, 0x1F4, keKzSynchroObjectNormal, 2, &nameTaken, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_STREQ(object->GetReadName(), "Read1234Thread000001F4Event00000002");
    object->NonDelegatingRelease();
}

TEST_F(KzqSoftwareDriverManager, ObjectsWithoutEventsHaveEmptyNames)
{
    SObject& object = Create(keKzSynchroObjectNoEvents);
    EXPECT_STREQ(object.create.szReadDoneEventName, "");
    EXPECT_STREQ(object.create.szWriteDoneEventName, "");
    // The record is there even without events, so the object can still be read and linked through
    // it.
    EXPECT_EQ(object.record->dwSize, 192u);
}

TEST_F(KzqSoftwareDriverManager, WriteCompletionCompletesTheReadOnlyAliasesThatFollow)
{
    SObject& reference = Create(keKzSynchroObjectNormal);
    SObject& first = Create(keKzSynchroObjectAlias, keKzAliasReadOnly);
    SObject& second = Create(keKzSynchroObjectAlias, keKzAliasReadOnly);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, first, reference), S_OK);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, second, reference), S_OK);
    // Each read-only alias counts as one reader of the reference.
    EXPECT_EQ(reference.record->lReadCount, 2);

    // The reference's error and write information reach the followers.
    reference.record->lLastError = static_cast<LONG>(0xC0004005);
    std::memset(reference.record->sStatusBlock.abData, 0, sizeof(reference.record->sStatusBlock.abData));
    // The data begins after the four-byte size word, so index 12 is offset 16 of the block. Index
    // 40 below is a plain marker byte, at offset 44, to show that the whole block is copied.
    reference.record->sStatusBlock.abData[12] = 1;  // the flag word at 16
    reference.record->sStatusBlock.abData[40] = 0x5A;
    ASSERT_EQ(Identify(KZ_IOCTL_MISC_WRITE_COMPLETED, reference), S_OK);

    // Completing the write ends both followings, which takes the count from 2 to 0 and so signals
    // the reference's read event.
    EXPECT_EQ(reference.record->lReadCount, 0);
    EXPECT_TRUE(IsSignalled(reference.readEvent));
    for (SObject* alias : {&first, &second}) {
        EXPECT_TRUE(IsSignalled(alias->writeEvent));
        EXPECT_EQ(alias->record->lLastError, static_cast<LONG>(0xC0004005));
        EXPECT_EQ(std::memcmp(&alias->record->sStatusBlock, &reference.record->sStatusBlock, 64), 0);
        // Completed: ending the following changes nothing more.
        EXPECT_EQ(Link(KZ_IOCTL_MISC_FLUSH_ALIAS, *alias, reference), S_OK);
    }
    // The flushes after completion did not count down again; a step below zero would have left an
    // error in lSecondError.
    EXPECT_EQ(reference.record->lReadCount, 0);
    EXPECT_EQ(reference.record->lSecondError, 0);
}

TEST_F(KzqSoftwareDriverManager, ASourceIsReadDoneOnlyWhenItsLastFollowerEnded)
{
    SObject& reference = Create(keKzSynchroObjectNormal);
    SObject& first = Create(keKzSynchroObjectAlias, keKzAliasReadOnly);
    SObject& second = Create(keKzSynchroObjectAlias, keKzAliasReadOnly);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, first, reference), S_OK);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, second, reference), S_OK);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_FLUSH_ALIAS, first, reference), S_OK);
    EXPECT_EQ(reference.record->lReadCount, 1);
    // One reader is left, so the content is still in use and the event must wait.
    EXPECT_FALSE(IsSignalled(reference.readEvent));
    ASSERT_EQ(Link(KZ_IOCTL_MISC_FLUSH_ALIAS, second, reference), S_OK);
    EXPECT_EQ(reference.record->lReadCount, 0);
    EXPECT_TRUE(IsSignalled(reference.readEvent));
    // A flush ends the following without completing the alias, unlike a write completion on the
    // reference.
    EXPECT_FALSE(IsSignalled(first.writeEvent));
}

TEST_F(KzqSoftwareDriverManager, AnAliasThatIsNotReadOnlyDoesNotCountAgainstItsReference)
{
    SObject& reference = Create(keKzSynchroObjectNormal);
    // A normal object with the read-only type, then an alias with the read-write type: each meets
    // one of the two conditions for being counted, and neither is enough alone.
    SObject& normal = Create(keKzSynchroObjectNormal, keKzAliasReadOnly);
    SObject& readWrite = Create(keKzSynchroObjectAlias, keKzAliasReadWrite);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, normal, reference), S_OK);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, readWrite, reference), S_OK);
    EXPECT_EQ(reference.record->lReadCount, 0);
    // Twice without flush is refused.
    EXPECT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, readWrite, reference), KZ_E_INVALID_PARAMETER);

    // The read-write alias's write information goes to its reference.
    readWrite.record->sStatusBlock.abData[28] = 1;  // the flag word at 32
    // Here the information goes from the alias up to its reference, the opposite way to the
    // read-only aliases above.
    ASSERT_EQ(Identify(KZ_IOCTL_MISC_WRITE_COMPLETED, readWrite), S_OK);
    EXPECT_EQ(reference.record->sStatusBlock.abData[28], 1);

    // The reference's own completion passes over both, since neither is a read-only alias.
    ASSERT_EQ(Identify(KZ_IOCTL_MISC_WRITE_COMPLETED, reference), S_OK);
    EXPECT_FALSE(IsSignalled(normal.writeEvent));
    EXPECT_FALSE(IsSignalled(readWrite.writeEvent));
    // These followings never raised the count, so ending them must not lower it; otherwise the
    // zero count would turn into a count error.
    EXPECT_EQ(Link(KZ_IOCTL_MISC_FLUSH_ALIAS, normal, reference), S_OK);
    EXPECT_EQ(Link(KZ_IOCTL_MISC_FLUSH_ALIAS, readWrite, reference), S_OK);
    EXPECT_EQ(reference.record->lReadCount, 0);
    EXPECT_EQ(reference.record->lSecondError, 0);
    // Ending the following of an alias that follows nothing changes nothing.
    EXPECT_EQ(Link(KZ_IOCTL_MISC_FLUSH_ALIAS, normal, reference), S_OK);
}

TEST_F(KzqSoftwareDriverManager, EachFollowPairOfAChainCountsOnItsOwn)
{
    SObject& content = Create(keKzSynchroObjectNormal);
    SObject& alias = Create(keKzSynchroObjectAlias, keKzAliasReadOnly);
    SObject& aliasOfAlias = Create(keKzSynchroObjectAlias, keKzAliasReadOnly);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, alias, content), S_OK);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, aliasOfAlias, alias), S_OK);
    // The content counts its direct follower alone; the alias of the alias is counted on the
    // alias, so both counts are 1 rather than 2 and 0.
    EXPECT_EQ(content.record->lReadCount, 1);
    EXPECT_EQ(alias.record->lReadCount, 1);
    // A cycle is refused.
    EXPECT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, content, aliasOfAlias), KZ_E_INVALID_PARAMETER);

    // The content's write completes the alias, whose completion reaches its own follower.
    ASSERT_EQ(Identify(KZ_IOCTL_MISC_WRITE_COMPLETED, content), S_OK);
    EXPECT_TRUE(IsSignalled(alias.writeEvent));
    EXPECT_TRUE(IsSignalled(aliasOfAlias.writeEvent));
    // Each pair is counted down once on the way along the chain, with no count taken below zero.
    for (SObject* o : {&content, &alias, &aliasOfAlias}) {
        EXPECT_EQ(o->record->lReadCount, 0);
        EXPECT_EQ(o->record->lSecondError, 0);
    }
    // Both pairs ended with the completion, so these flushes succeed without touching the counts.
    EXPECT_EQ(Link(KZ_IOCTL_MISC_FLUSH_ALIAS, aliasOfAlias, alias), S_OK);
    EXPECT_EQ(Link(KZ_IOCTL_MISC_FLUSH_ALIAS, alias, content), S_OK);
}

TEST_F(KzqSoftwareDriverManager, AFollowerReleasedWithoutEndingStopsCounting)
{
    SObject& reference = Create(keKzSynchroObjectNormal);
    SObject& alias = Create(keKzSynchroObjectAlias, keKzAliasReadOnly);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, alias, reference), S_OK);
    EXPECT_EQ(reference.record->lReadCount, 1);
    // Released without a flush before it, so the release itself has to end the following.
    // Otherwise the reference would wait for a reader that no longer exists.
    ASSERT_EQ(Identify(KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT, alias), S_OK);
    EXPECT_EQ(reference.record->lReadCount, 0);
    EXPECT_TRUE(IsSignalled(reference.readEvent));
    // The reference's write finds nobody left to complete.
    EXPECT_EQ(Identify(KZ_IOCTL_MISC_WRITE_COMPLETED, reference), S_OK);
}

TEST_F(KzqSoftwareDriverManager, AReferenceReleasedBeforeItsFollowerStaysUntilTheFollowerEnds)
{
    SObject& reference = Create(keKzSynchroObjectNormal);
    SObject& alias = Create(keKzSynchroObjectAlias, keKzAliasReadOnly);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, alias, reference), S_OK);
    ASSERT_EQ(Identify(KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT, reference), S_OK);
    // The record is read after its object's release, so its memory must last as long as a follower
    // still refers to it.
    EXPECT_EQ(reference.record->dwSize, 192u);
    // The released reference can still be named by its identifier while it is followed, so the
    // pair can be ended in the normal way.
    EXPECT_EQ(Link(KZ_IOCTL_MISC_FLUSH_ALIAS, alias, reference), S_OK);
    // The object left is the alias; the reference went with the end of its last following.
    EXPECT_EQ(m_pManager->GetSynchroObjectTable()->GetObjectCount(), 1u);
}

TEST_F(KzqSoftwareDriverManager, ACountAlreadyAtZeroLeavesTheCountErrorStatus)
{
    SObject& reference = Create(keKzSynchroObjectNormal);
    SObject& alias = Create(keKzSynchroObjectAlias, keKzAliasReadOnly);
    ASSERT_EQ(Link(KZ_IOCTL_MISC_ASSIGN_ALIAS, alias, reference), S_OK);
    // Another party took the count down meanwhile.
    reference.record->lReadCount = 0;
    // The flush finds no count left to take away. It fails, notes the error in the record and
    // leaves the count at 0 rather than -1.
    EXPECT_EQ(Link(KZ_IOCTL_MISC_FLUSH_ALIAS, alias, reference), KZ_E_FAIL);
    EXPECT_EQ(reference.record->lSecondError, KZ_SYNCHRO_STATUS_COUNT_ERROR);
    EXPECT_EQ(reference.record->lReadCount, 0);
}

}  // namespace
