// The two factories as clients reach them: created through COM from the build's registry.
#include <KzResultCodes.h>

#include "KzqSerializerTestSupport.h"

namespace {

// Fixture that adds factory creation to the shared apartment and journal; the class to create is
// passed in, so one test body can run against both factories.
class ProcessorSerializerFactories : public CKzqSerializerTest
{
protected:
    // Asks COM straight for the factory interface. A failure is recorded here without ending the
    // test, so callers check the returned pointer before they use it.
    TKzSmartPtr<IKzProcessorSerializerFactory> Factory(REFCLSID clsid)
    {
        TKzSmartPtr<IKzProcessorSerializerFactory> factory;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKzProcessorSerializerFactory,
                                   reinterpret_cast<void**>(&factory)),
                  S_OK);
        return factory;
    }
};

TEST_F(ProcessorSerializerFactories, TheProcessorFactoryFindsOneSerializerAndTheBaseFactoryMakesNewOnes)
{
    const struct
    {
        const CLSID* clsid;
        // Whether two separately created factories must hand out the same serializer.
        bool shared;
    } cases[] = {{&CLSID_KzqProcessorSerializerFactory, true}, {&CLSID_KzqProcessorSerializerBaseFactory, false}};
    for (const auto& c : cases) {
        TKzSmartPtr<IKzProcessorSerializerFactory> one = Factory(*c.clsid);
        TKzSmartPtr<IKzProcessorSerializerFactory> other = Factory(*c.clsid);
        ASSERT_TRUE(one != nullptr && other != nullptr);
        TKzSmartPtr<IKzProcessorSerializer> first;
        TKzSmartPtr<IKzProcessorSerializer> second;
        // The two requests differ in their first argument, 16 and 2, so the shared case also shows
        // that a different value does not lead to a second serializer.
        ASSERT_EQ(one->CreateProcessorSerializer(16, &first), S_OK);
        ASSERT_EQ(other->CreateProcessorSerializer(2, &second), S_OK);
        EXPECT_EQ(static_cast<IKzProcessorSerializer*>(first) == static_cast<IKzProcessorSerializer*>(second),
                  c.shared);
        // A missing out pointer is refused even though this factory has just succeeded with the
        // same value.
        EXPECT_EQ(one->CreateProcessorSerializer(16, nullptr), KZ_E_INVALID_PARAMETER);

        // Both passes write to the fixture's one journal, so the wait is relative: the first pass
        // starts at 0 names and waits for 2, the second starts at 2 and waits for 4.
        auto journal = m_pJournal;
        const size_t before = journal->Names().size();
        // In the shared case both entries are the same pointer, and that one serializer runs both
        // operations.
        for (IKzProcessorSerializer* serializer : {static_cast<IKzProcessorSerializer*>(first),
                                                   static_cast<IKzProcessorSerializer*>(second)}) {
            CKzqTestOperation* operation = CKzqTestOperation::Make(journal, 0, "through COM");
            ASSERT_EQ(serializer->CueOperation(operation), S_OK);
            operation->Release();
        }
        EXPECT_TRUE(journal->WaitForCount(before + 2));
    }
}

TEST_F(ProcessorSerializerFactories, AFactoryAnswersItsOwnInterfaceOnly)
{
    TKzSmartPtr<IKzProcessorSerializerFactory> factory = Factory(CLSID_KzqProcessorSerializerBaseFactory);
    ASSERT_TRUE(factory != nullptr);
    const struct
    {
        const IID* iid;
        HRESULT expected;
    } cases[] = {{&IID_IUnknown, S_OK},
                 {&IID_IKzProcessorSerializerFactory, S_OK},
                 {&IID_IKzProcessorSerializer, E_NOINTERFACE}};
    for (const auto& c : cases) {
        IUnknown* answer = nullptr;
        EXPECT_EQ(factory->QueryInterface(*c.iid, reinterpret_cast<void**>(&answer)), c.expected);
        if (answer)
            answer->Release();
        // Compares the pointer value alone, since the reference has been given back by now. A
        // refused interface must leave null behind.
        EXPECT_EQ(answer != nullptr, c.expected == S_OK);
    }
}

}  // namespace
