#include "cli/terminal_host.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace vellordin {
namespace {

constexpr int kBarWidth = 30;
// Erases from the cursor to the end of the line, so a shorter redraw leaves no tail behind.
constexpr const char* kEraseToLineEnd = "\x1b[K";

}  // namespace

const char* ProgressPhaseName(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::kLoad:
      return "load";
    case ProgressPhase::kDirect:
      return "direct";
    case ProgressPhase::kBounce:
      return "bounce";
    case ProgressPhase::kSave:
      return "save";
    case ProgressPhase::kDone:
      return "done";
    case ProgressPhase::kCancelled:
      return "cancelled";
    case ProgressPhase::kFailed:
      break;
  }
  return "failed";
}

std::string FormatProgressJson(const ProgressLine& line) {
  // Keys in a fixed order, so that a person reading the lines finds each in its place.
  nlohmann::ordered_json object;
  object["phase"] = ProgressPhaseName(line.phase);
  object["pass"] = line.pass;
  object["passes"] = line.passes;
  object["done"] = line.done;
  object["total"] = line.total;
  object["percent"] = std::clamp(line.percent, 0, 100);
  object["elapsed"] = std::round(line.elapsedSeconds * 1000.0) / 1000.0;
  object["eta"] = line.etaSeconds ? nlohmann::ordered_json(*line.etaSeconds) : nullptr;
  return object.dump();
}

std::string FormatProgressBar(int percent, const std::string& eta) {
  const int shown = std::clamp(percent, 0, 100);
  const int filled = shown * kBarWidth / 100;
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  line += "] ";
  const std::string number = std::to_string(shown);
  line.append(3 - std::min<std::size_t>(3, number.size()), ' ');
  line += number + "%";
  if (!eta.empty()) line += "  " + eta;
  return line;
}

std::string StripLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

TerminalHost::TerminalHost(std::FILE* out, std::FILE* err, Settings settings)
    : out_(out),
      err_(err),
      settings_(settings),
      clock_(settings.clock != nullptr ? *settings.clock : SteadyProgressClock()),
      start_(clock_.Now()) {
  line_.passes = settings.passes;
}

void TerminalHost::SetProgressPosition(int percent) {
  std::lock_guard lock(mutex_);
  line_.percent = percent;
  DrawBar();
  // The engine's reports come as counts, then the position: one line for both.
  if (countsPending_) {
    countsPending_ = false;
    WriteJsonLine();
  }
}

void TerminalHost::SetEtaText(const std::string& text) {
  std::lock_guard lock(mutex_);
  // The engine's ETA lines end in a line feed, which would break the in-place redraw.
  eta_ = StripLineEnd(text);
  DrawBar();
}

void TerminalHost::SetProgressCounts(std::uint64_t done, std::uint64_t total,
                                     double /*elapsedSeconds*/, int etaSeconds) {
  std::lock_guard lock(mutex_);
  line_.done = done;
  line_.total = total;
  // An estimate can run past its end (the remaining time turns negative); nothing is left then.
  line_.etaSeconds = std::max(etaSeconds, 0);
  countsPending_ = true;
}

void TerminalHost::AppendLog(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!settings_.logLines) return;
  // Out and err are usually the same terminal: the line must not land in the middle of the bar.
  const bool redraw = barShown_;
  ClearBar();
  std::fputs((StripLineEnd(text) + "\n").c_str(), out_);
  std::fflush(out_);
  if (redraw) DrawBar();
}

void TerminalHost::SetPass(int pass, int passes) {
  std::lock_guard lock(mutex_);
  line_.phase = pass == 0 ? ProgressPhase::kDirect : ProgressPhase::kBounce;
  line_.pass = pass;
  line_.passes = passes;
  WriteJsonLine();
}

void TerminalHost::SetSaving() {
  std::lock_guard lock(mutex_);
  line_.phase = ProgressPhase::kSave;
  line_.etaSeconds.reset();  // the estimate covers the projection only
  WriteJsonLine();
}

void TerminalHost::ReportPhase(ProgressPhase phase) {
  std::lock_guard lock(mutex_);
  line_.phase = phase;
  if (phase == ProgressPhase::kDone) {
    line_.done = line_.total;
    line_.percent = 100;
    line_.etaSeconds = 0;
  } else if (phase != ProgressPhase::kLoad) {
    line_.etaSeconds.reset();
  }
  WriteJsonLine();
}

void TerminalHost::Finish() {
  std::lock_guard lock(mutex_);
  ClearBar();
}

void TerminalHost::DrawBar() {
  // The JSON lines take the bar's place: a program reading them must find nothing else there.
  if (!settings_.progressBar || settings_.progressJson) return;
  std::fputs("\r", err_);
  std::fputs(FormatProgressBar(line_.percent, eta_).c_str(), err_);
  std::fputs(kEraseToLineEnd, err_);
  std::fflush(err_);
  barShown_ = true;
}

void TerminalHost::ClearBar() {
  if (!barShown_) return;
  std::fputs("\r", err_);
  std::fputs(kEraseToLineEnd, err_);
  std::fflush(err_);
  barShown_ = false;
}

// The whole line in one write, so that a reader never sees half of it.
void TerminalHost::WriteJsonLine() {
  if (!settings_.progressJson) return;
  line_.elapsedSeconds =
      static_cast<double>(clock_.Now() - start_) / static_cast<double>(clock_.Frequency());
  const std::string text = FormatProgressJson(line_) + "\n";
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
}

}  // namespace vellordin
