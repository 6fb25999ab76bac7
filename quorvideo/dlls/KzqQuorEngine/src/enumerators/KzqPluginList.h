// The registry lists of installed plug-ins: REG_BINARY values of whole 16-byte class
// identifiers under HKEY_LOCAL_MACHINE, in registration order, and the way the engine
// creates a plug-in's factory from one.
#pragma once

#include <functional>
#include <vector>

#include <windows.h>
#include <winreg.h>

constexpr const WCHAR* KZQ_VIDEO_EFFECT_KEY = u"Software\\Orlune\\Video\\Settings\\Quor\\Video Effect";
constexpr const WCHAR* KZQ_VIDEO_CODEC_KEY = u"Software\\Orlune\\Video\\Settings\\Quor\\Video Codec";
constexpr const WCHAR* KZQ_AUDIO_CODEC_KEY = u"Software\\Orlune\\Video\\Settings\\Quor\\Audio Codec";
constexpr const WCHAR* KZQ_VIDEO_EFFECT_LIST = u"Video Effect List";
constexpr const WCHAR* KZQ_CODEC_LIST = u"Codec List";
constexpr const WCHAR* KZQ_QUOR_SETTINGS_KEY = u"SOFTWARE\\Orlune\\Video\\Settings\\Quor";
constexpr const WCHAR* KZQ_SOFTWARE_SCALER_EFFECT = u"SoftwareScalerEffect";

// Creates a plug-in's factory by class identifier and interface; CoCreateInstance of an
// in-process server unless a caller gives its own.
using KzqPluginFactoryCreator = std::function<HRESULT(REFCLSID classId, REFIID iid, void** factory)>;
HRESULT KzqCreateInprocFactory(REFCLSID classId, REFIID iid, void** factory);

// Opens the key for reading through the create-or-open call (a missing key is created);
// E_FAIL when it can be neither opened nor created.
HRESULT KzqOpenPluginKey(const WCHAR* path, HKEY* key);

// The class identifiers of a list value: its byte size divided by 16, a trailing partial
// identifier ignored; none when the value cannot be read.
std::vector<CLSID> KzqReadClassList(HKEY key, const WCHAR* value);

// "SoftwareScalerEffect"; 0 when its key or the value is missing.
DWORD KzqReadSoftwareScalerEffect();
