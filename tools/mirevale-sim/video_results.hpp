#pragma once

#include "mirevale-sim/sim_server.hpp"

// The video service's finished tasks serve a one-second sample clip. Tests can spoil the next
// downloads, whichever tasks they are of.
namespace kivo::sim {

enum class VideoFileFault {
  cut_body,  // the first half of the sample, announced as whole: its header reads, its end is gone
  not_a_video,  // bytes of the right kind of reply that hold no video
};

// Throws std::logic_error when the stand-in has no video routes.
void queue_video_file_fault(SimServer& server, VideoFileFault fault);

}  // namespace kivo::sim
