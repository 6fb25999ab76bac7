// How a client steers the stand-in components and reads what they did.
//
// KZ_EXAMPLE_COMPONENTS_LOG names a file to which every stand-in component appends one
// line when it is made ("create <name>") and one when its last reference goes
// ("release <name>"). Without it nothing is recorded.
//
// KZ_EXAMPLE_COMPONENTS_FAIL is a comma-separated list of component names, read at each
// creation: "<name>" makes that creation fail with KZ_E_FAIL and hand out nothing;
// "<name>!" makes it fail but hand out the component all the same (the compositor then
// answers KZ_E_HW_RENDERER_CREATION_FAILED, as a compositor without its GPU renderer
// does); "<name>?" makes it succeed without handing anything out.
#pragma once

#define KZ_EXAMPLE_COMPONENTS_LOG "KZ_EXAMPLE_COMPONENTS_LOG"
#define KZ_EXAMPLE_COMPONENTS_FAIL "KZ_EXAMPLE_COMPONENTS_FAIL"

// The names the stand-ins record and answer to.
#define KZ_EXAMPLE_AUDIO_MIXER "AudioMixer"
#define KZ_EXAMPLE_HOST_BUFFER_ENGINE "HostBufferEngine"
#define KZ_EXAMPLE_SLOW_MOTION "SlowMotion"
#define KZ_EXAMPLE_VANC_PACKET_EXTRACTOR "VancPacketExtractor"
#define KZ_EXAMPLE_VANC_PACKET_INSERTER "VancPacketInserter"
#define KZ_EXAMPLE_VANC_RADUDIRER "VancRadudirer"
#define KZ_EXAMPLE_DV_AUDIO "DVAudio"
#define KZ_EXAMPLE_AUDIO_SAMPLES_ENGINE "AudioSamplesEngine"
#define KZ_EXAMPLE_COMPOSITOR "Compositor"
#define KZ_EXAMPLE_QUOR1394_CONTROL_FACTORY "Quor1394ControlFactory"
