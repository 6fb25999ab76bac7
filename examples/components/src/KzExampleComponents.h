// The stand-in components: one class-table entry per factory class they serve.
#pragma once

#include <KzUnknown.h>

// Declares the create routines that the rows of g_KzFactoryTemplates point at. They share one
// signature so that each fits the same slot of the table: outer is the controlling unknown when
// the object is aggregated, and result is where construction can report a failure beside the
// returned pointer.
INonDelegatingUnknown* KzCreateExampleAudioMixerFactory(IUnknown* outer, HRESULT* result);
INonDelegatingUnknown* KzCreateExampleHostBufferEngineFactory(IUnknown* outer, HRESULT* result);
INonDelegatingUnknown* KzCreateExampleSlowMotionFactory(IUnknown* outer, HRESULT* result);
INonDelegatingUnknown* KzCreateExampleVancPacketExtractorFactory(IUnknown* outer, HRESULT* result);
INonDelegatingUnknown* KzCreateExampleVancPacketInserterFactory(IUnknown* outer, HRESULT* result);
INonDelegatingUnknown* KzCreateExampleVancRadudirerFactory(IUnknown* outer, HRESULT* result);
INonDelegatingUnknown* KzCreateExampleDVAudioFactory(IUnknown* outer, HRESULT* result);
INonDelegatingUnknown* KzCreateExampleAudioSamplesEngineFactory(IUnknown* outer, HRESULT* result);
INonDelegatingUnknown* KzCreateExampleCompositorFactory(IUnknown* outer, HRESULT* result);
INonDelegatingUnknown* KzCreateExampleQuor1394ControlFactory(IUnknown* outer, HRESULT* result);
