// The operations of IKzSurface after those of IKzAVContent, declared once for every class
// that implements the interface (the surface and the surface container).
#pragma once

#include <IKzSurface.h>

// Expands inside a class body into the declarations of the surface operations, so the class using
// it must derive from IKzSurface and supply a definition for each of them. Because every
// declaration carries override, a signature that drifts from the interface stops the build instead
// of quietly adding a new method. An operation added here has to be implemented in every class
// that uses the macro. Each line but the last must end in its backslash with nothing after it, and
// a // comment inside the list would swallow the declarations that follow, since the lines are
// joined before comments are removed.
#define KZ_DECLARE_SURFACE_OPERATIONS                                                                      \
    STDMETHODIMP AssignAliasReference(IKzSurface* reference, ULONG aliasType) override;                    \
    STDMETHODIMP AssignAliasReference(IKzSurface* reference, ULONG aliasType, ULONG scanMode) override;    \
    STDMETHODIMP AssignUserBuffer(const SKzUserSurfaceDescription* description) override;                  \
    STDMETHODIMP Clear(ULONG value, double level, ULONG flags) override;                                   \
    STDMETHODIMP SetAttributeFlag(BYTE flag) override;                                                     \
    STDMETHODIMP SetAttributeWord(ULONG word) override;                                                    \
    STDMETHODIMP SetOrigin(const FLOAT* origin) override;                                                  \
    STDMETHODIMP SetSurfaceFormat(ULONG surfaceFormat) override;                                           \
    STDMETHODIMP SetPolarity(ULONG polarity) override;                                                     \
    STDMETHODIMP SetUserBufferSize(ULONG bytes) override;                                                  \
    STDMETHODIMP SetTransportStreamBufferSize(ULONG bytes) override;                                       \
    STDMETHODIMP SetShapedVideo(BYTE shaped) override;                                                     \
    STDMETHODIMP Redescribe(const SKzCreateSurfaceDescription* description) override;                      \
    STDMETHODIMP GetTransferMethod(IKzSurface* source, ULONG* transferMethod) override;                    \
    STDMETHODIMP GetStatusWord(ULONG* word) override;                                                      \
    STDMETHODIMP GetStatusValue(ULONGLONG* value) override;                                                \
    STDMETHODIMP SetStatusValue(ULONGLONG value) override;                                                 \
    STDMETHODIMP GetStatusBlock(SKzSynchroStatusBlock* block) override;                                    \
    STDMETHODIMP SetStatusBlock(const SKzSynchroStatusBlock* block) override;                              \
    STDMETHODIMP GetSurfaceDescription(SKzSurfaceDescription* description) override;                       \
    STDMETHODIMP GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info) override;    \
    STDMETHODIMP ReleaseBufferInfo(ULONG fieldSelection, ULONG plane) override;                            \
    STDMETHODIMP SetClientData(ULONGLONG value, ULONG length) override;                                    \
    STDMETHODIMP SetClientRecords(const SKzSurfaceClientRecord* records, ULONG count) override;            \
    STDMETHODIMP GetClientData(ULONGLONG* value, ULONG* length) override;                                  \
    STDMETHODIMP GetClientRecords(SKzSurfaceClientRecord* records, ULONG count) override;                  \
    STDMETHODIMP SetAliasRegion(LONG originX, LONG originY, ULONG width, ULONG height) override;           \
    STDMETHODIMP SetAuxiliaryValues(const ULONG* values) override;                                         \
    STDMETHODIMP SetScanMode(ULONG scanMode) override;
