// The program's open and its run on a real video, in a process of their own so that a test can
// start them under a limit of memory (prlimit, a control group) without limiting itself. The
// threads the program would choose by the processors are pinned, so the memory taken is alike on
// any machine.
//
//   memory_limit_run open VIDEO                prints the open's result and whether a video is
//                                              open
//   memory_limit_run run VIDEO OUTFOLDER IPS [OPTION...]
//                                              opens, then runs over the whole video as JPEG
//                                              (or the format given); prints "written W of N,
//                                              failed F: cause", or the run's notice for an
//                                              animated GIF
//   options: format=EXT      the serial format of that extension (else JPEG)
//            size=WxH        the output size (else the video's)
//            start=SECONDS   the range's start, sought as the Run button does (else 0)
//            end=SECONDS     the range's end (else the video's)
//            gif=QUALITY     an animated GIF at that index of the quality list
//            ahead=N         at most N threads decode ahead (else 4)
//            saves=N         N threads save (else 2)
//            codec=N         the codec decodes on N threads (else 8)
//            arenas=as-is    the allocator as it starts, without the program's start-up setting
//                            (as the test programs run)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/FFVideoDecoder.h"
#include "app/run/AnimatedGifRun.h"
#include "app/run/MemoryRoom.h"
#include "app/run/PictureSaver.h"
#include "app/run/RunPlayer.h"
#include "app/run/SaveTable.h"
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
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  std::string format = "jpg", size, start, end, gifQuality;
  int aheadThreads = 4, saveThreads = 2, codecThreads = 8;
  bool fitArenas = true;
  for (int i = 5; i < argc; ++i) {
    const std::string option = argv[i];
    if (option.rfind("format=", 0) == 0) {
      format = option.substr(7);
    } else if (option.rfind("size=", 0) == 0) {
      size = option.substr(5);
    } else if (option.rfind("start=", 0) == 0) {
      start = option.substr(6);
    } else if (option.rfind("end=", 0) == 0) {
      end = option.substr(4);
    } else if (option.rfind("gif=", 0) == 0) {
      gifQuality = option.substr(4);
    } else if (option.rfind("ahead=", 0) == 0) {
      aheadThreads = std::atoi(option.c_str() + 6);
    } else if (option.rfind("saves=", 0) == 0) {
      saveThreads = std::atoi(option.c_str() + 6);
    } else if (option.rfind("codec=", 0) == 0) {
      codecThreads = std::atoi(option.c_str() + 6);
    } else if (option == "arenas=as-is") {
      fitArenas = false;
    } else {
      return 2;
    }
  }
  if (fitArenas) FitAllocatorToLimits();  // as the program's start does
  auto decoder = std::make_unique<FFVideoDecoder>();
  // 8 as on a machine of 7 processors or more.
  decoder->Decoder().SetCodecThreads(codecThreads);
  TPlayer player(std::move(decoder));
  const TOpenResult opened = player.OpenVideo(argv[2]);
  std::printf("%s\n", ResultName(opened));
  if (mode == "open" || opened != TOpenResult::Opened) {
    std::printf("%s\n", player.VideoOpen() ? "video open" : "no video");
    return 0;
  }
  if (mode != "run" || argc < 5) return 2;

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
  const std::vector<TSerialFormat>& formats = SerialFormats();
  s.FormatIndex =
      static_cast<int>(std::find_if(formats.begin(), formats.end(),
                                    [&](const TSerialFormat& f) { return format == f.Extension; }) -
                       formats.begin());
  if (s.FormatIndex == static_cast<int>(formats.size())) return 2;
  s.RangeStart = start.empty() ? 0 : std::llround(std::atof(start.c_str()) * 1e6);
  s.RangeEnd = end.empty() ? player.RangeEnd : std::llround(std::atof(end.c_str()) * 1e6);
  s.VideoWidth = s.OutputSize.Width = player.VideoWidth;
  s.VideoHeight = s.OutputSize.Height = player.VideoHeight;
  if (!size.empty() &&
      std::sscanf(size.c_str(), "%dx%d", &s.OutputSize.Width, &s.OutputSize.Height) != 2)
    return 2;
  std::unique_ptr<TAnimatedGifOutput> gif;
  if (!gifQuality.empty()) {
    s.Mode = TOutputMode::AnimatedGif;
    gif = std::make_unique<TAnimatedGifOutput>(
        io, host,
        TGifChoices{std::atoi(gifQuality.c_str()), true, s.OutputSize.Width, s.OutputSize.Height});
  }
  player.SeekTo(s.RangeStart);  // as the Run button does
  TPlayerRunSource source(player);
  TExtractionRun run(source, saver, prompts, host, flags, gif.get());
  run.SetDecodeThreads(aheadThreads);
  run.SetSaveThreads(saveThreads);
  const TRunResult r = run.Run(s);
  std::printf("written %d of %d, failed %d: %s\n", r.Written, r.ExtractCount, r.Failed,
              r.FailureCause.c_str());
  // An animated run tells what became of the GIF in its own notice.
  if (gif)
    for (const std::string& notice : prompts.notices) std::printf("notice: %s\n", notice.c_str());
  return 0;
}
