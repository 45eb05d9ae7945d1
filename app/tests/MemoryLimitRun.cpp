// The program's open and its run on a real video, in a process of their own so that a test can
// start them under a limit of memory (prlimit) without limiting itself. The threads the program
// would choose by the processors are pinned, so the memory taken is alike on any machine.
//
//   memory_limit_run open VIDEO                prints the open's result and whether a video is
//                                              open
//   memory_limit_run run VIDEO OUTFOLDER IPS   opens, then runs over the whole video as JPEG;
//                                              prints "written W of N, failed F: cause"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/FFVideoDecoder.h"
#include "app/MemoryRoom.h"
#include "app/PictureSaver.h"
#include "app/RunPlayer.h"
#include "app/tests/RunFakes.h"

namespace {

const char* ResultName(TOpenResult result) {
  switch (result) {
    case TOpenResult::Opened:
      return "opened";
    case TOpenResult::LibsNotLoaded:
      return "libraries not loaded";
    case TOpenResult::NotRecognized:
      return "not recognized";
    case TOpenResult::NoMemory:
      return "no memory";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  FitAllocatorToLimits();  // as the program's start does
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  auto decoder = std::make_unique<FFVideoDecoder>();
  decoder->Decoder().SetCodecThreads(8);  // as on a machine of 7 processors or more
  TPlayer player(std::move(decoder));
  const TOpenResult opened = player.OpenVideo(argv[2]);
  std::printf("%s\n", ResultName(opened));
  if (mode == "open" || opened != TOpenResult::Opened) {
    std::printf("%s\n", player.VideoOpen() ? "video open" : "no video");
    return 0;
  }
  if (mode != "run" || argc != 5) return 2;

  const std::filesystem::path out = argv[3];
  pic::TPictureBox view;
  TPictureIO& io = ViewIO(view);
  TSaveOptions options;
  TPictureSaver saver(io, options);
  TFakePrompts prompts;
  TFakeHost host;
  TRunFlags flags;
  TRunSettings s;
  s.VideoPath = (out / std::filesystem::path(argv[2]).filename()).string();
  s.Ips = std::atof(argv[4]);
  s.RangeEnd = player.RangeEnd;
  s.VideoWidth = s.OutputSize.Width = player.VideoWidth;
  s.VideoHeight = s.OutputSize.Height = player.VideoHeight;
  player.SeekTo(0);  // as the Run button does
  TPlayerRunSource source(player);
  TExtractionRun run(source, saver, prompts, host, flags);
  run.SetDecodeThreads(4);
  run.SetSaveThreads(2);
  const TRunResult r = run.Run(s);
  std::printf("written %d of %d, failed %d: %s\n", r.Written, r.ExtractCount, r.Failed,
              r.FailureCause.c_str());
  return 0;
}
