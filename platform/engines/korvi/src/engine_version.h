// engine_version.h - the anti-spam engine's own version (KV_AS_getEngineVer).
#ifndef KORVI_ENGINE_VERSION_H
#define KORVI_ENGINE_VERSION_H

namespace korvi {
const int kEngineMajor = 1;
const int kEngineMinor = 2;
const int kEngineBuild = 0;
const int kEngineRevision = 1013;
}  // namespace korvi

#endif  // KORVI_ENGINE_VERSION_H
