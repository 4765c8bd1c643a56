// Reads one leased camera until told to stop or until the lease may be
// gone: frames in order through the camera's own engine instance (so the
// engine's plate memory follows this camera alone), passages published to
// the events stream, the lease renewed and the camera's status written.
// The engine takes the first frame grabbed once it is free: when it is
// slower than the camera the frames grabbed meanwhile are dropped (never
// converted to pixels) and counted, never queued.
#ifndef PELORIN_SERVICE_CAMERA_READER_H_
#define PELORIN_SERVICE_CAMERA_READER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "service/camera_settings.h"
#include "service/passage_publishers.h"
#include "service/path_policy.h"
#include "service/worker.h"

namespace pelorin::service {

// Cameras open through FFmpeg alone (never a pipeline parser), from
// `source` as CheckCameraUrl made it. A file is opened only when it is a
// regular file (a FIFO or a device would block the reader), and is replayed
// from the start when it ends, at its own frame rate, as a camera would show
// it; with settings.once it is read to its end once, its status then says
// `ended` and the lease is given back. The engine searches settings' roi
// and mask. leased_ms: when the lease was taken. Passages go to the events stream
// and, when not null, to `publishers`. Returns false when the camera could
// not be opened at all, with the reason in *failure.
bool ReadCamera(const WorkerConfig& config, const EngineLibrary& library, const std::string& name,
                const std::string& url, const CameraSource& source, const CameraSettings& settings, int64_t leased_ms, WorkerCounters* counters,
                PassagePublishers* publishers, const std::atomic<bool>& stop, std::string* failure);

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_CAMERA_READER_H_
