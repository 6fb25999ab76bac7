// The stand-in components' class table: the factory classes of the engine's required
// components, and the VANC abstractor factories beside them, under their real class
// identifiers. The module shell of the common library serves it.
#include <IKzAudioMixer.h>
#include <IKzCompositor.h>
#include <IKzDVAudio.h>
#include <IKzHostBufferEngineAbstractorFactory.h>
#include <IKzQuor1394ControlFactory.h>
#include <IKzSlowMotion.h>
#include <IKzVancPacketExtractor.h>
#include <IKzVancPacketInserter.h>
#include <IKzVancRadudirer.h>
#include <IKzqAudioSamplesEngineFactory.h>

#include "KzExampleComponents.h"
#include "KzFactoryTemplate.h"

// Ties class identifiers to the routines that create their factories, one row for each component.
// A row holds a display name, the address of the class identifier, the create routine, and two
// further slots that stay null here. A new component needs its routine declared in
// KzExampleComponents.h and a row in this table; nothing else in this code has to change. The
// identifiers are the ones clients already ask for, so a client reaches these factories without
// knowing that they are examples.
SKzFactoryTemplate g_KzFactoryTemplates[] = {
    {u"Example stand-in audio mixer factory", &CLSID_KzqAudioMixerFactory, KzCreateExampleAudioMixerFactory, nullptr,
     nullptr},
    {u"Example stand-in host buffer engine factory", &CLSID_KzqHostBufferEngineAbstractorFactory,
     KzCreateExampleHostBufferEngineFactory, nullptr, nullptr},
    {u"Example stand-in slow motion factory", &CLSID_KzqSlowMotionAbstractorFactory, KzCreateExampleSlowMotionFactory,
     nullptr, nullptr},
    {u"Example stand-in VANC extractor factory", &CLSID_KzqVancPacketExtractorAbstractorFactory,
     KzCreateExampleVancPacketExtractorFactory, nullptr, nullptr},
    {u"Example stand-in VANC inserter factory", &CLSID_KzqVancPacketInserterAbstractorFactory,
     KzCreateExampleVancPacketInserterFactory, nullptr, nullptr},
    {u"Example stand-in VANC radudirer factory", &CLSID_KzqVancRadudirerAbstractorFactory,
     KzCreateExampleVancRadudirerFactory, nullptr, nullptr},
    {u"Example stand-in DV audio factory", &CLSID_KzqDVAudioAbstractorFactory, KzCreateExampleDVAudioFactory, nullptr,
     nullptr},
    {u"Example stand-in audio-samples engine factory", &CLSID_KzqAudioSamplesEngineAbstractorFactory,
     KzCreateExampleAudioSamplesEngineFactory, nullptr, nullptr},
    {u"Example stand-in compositor factory", &CLSID_KzCompositorRendererFactory, KzCreateExampleCompositorFactory,
     nullptr, nullptr},
    {u"Example stand-in IEEE 1394 control factory", &CLSID_KzQuor1394ControlFactory,
     KzCreateExampleQuor1394ControlFactory, nullptr, nullptr},
};
// The count is taken from the array itself, so it follows when rows are added or removed. With the
// ten rows above it is 10.
INT g_cKzFactoryTemplates = sizeof(g_KzFactoryTemplates) / sizeof(g_KzFactoryTemplates[0]);
