// Tests that tell which standard a resolution record describes, and surface creation
// descriptions built from a resolution record or from a surface's description.
// Stateless; safe on any thread.
#pragma once

#include <KzAVContentRecords.h>
#include <kzwin/types.h>

#include "KzResolutionInfo.h"

// 1 when the width is at most 720 (standard definition), else 2; 0 for a null record.
ULONG KzResolutionToAttributeWord(const SKzResolutionInfo* resolution);

// Describes one host-memory surface of the record (one field in scan modes 1 and 2):
// size 72, the record's width, height (halved for fields) and component bit depth, depth
// 1, sample word 0, format 5, type 1, memory location 1, polarity (1 for fields, 3 for scan
// mode 5, else 4), image origin 1, the attribute word, origin 0.0, attribute flag and
// shaped video 0. Bytes 58 to 71 stay as they were. Returns the attribute word; with a
// null argument nothing is written and 0 is returned.
ULONG KzResolutionToCreateDescription(const SKzResolutionInfo* resolution, SKzCreateSurfaceDescription* description);

// Size 72 and the fields a creation description shares with the surface's description;
// bytes 58 to 71 stay as they were. Nothing is written when an argument is null.
void KzSurfaceToCreateDescription(const SKzSurfaceDescription* surface, SKzCreateSurfaceDescription* description);

// Each test requires the size word 28 and a null record fails it. The SD tests ignore the
// aspect-ratio code; the HD tests require 16:9 (code 2) and, when frameRate is not 0, the
// record's frame-rate code to equal it.
//   test      width  height         frame-rate codes       scan mode
//   SD 525    720    480, 486, 512  5                      2
//   SD 625    720    576, 608       3                      1
//   HD 720p   1280   720            2, 3, 5, 6, 7, 8       3
//   HD 1080i  1920   1080           1 to 5                 1
//   HD 1080p  1920   1080           1 to 6, 8              3
//   HD 1080PsF 1920  1080           1 to 5                 4
bool KzIsSd525Resolution(const SKzResolutionInfo* resolution);
bool KzIsSd625Resolution(const SKzResolutionInfo* resolution);
bool KzIsHd720pResolution(const SKzResolutionInfo* resolution, DWORD frameRate);
bool KzIsHd1080iResolution(const SKzResolutionInfo* resolution, DWORD frameRate);
bool KzIsHd1080pResolution(const SKzResolutionInfo* resolution, DWORD frameRate);
bool KzIsHd1080PsfResolution(const SKzResolutionInfo* resolution, DWORD frameRate);
