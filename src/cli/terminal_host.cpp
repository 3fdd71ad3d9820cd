#include "cli/terminal_host.h"

#include <algorithm>

namespace vellordin {
namespace {

constexpr int kBarWidth = 30;
// Erases from the cursor to the end of the line, so a shorter redraw leaves no tail behind.
constexpr const char* kEraseToLineEnd = "\x1b[K";

}  // namespace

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
    : out_(out), err_(err), settings_(settings) {}

void TerminalHost::SetProgressPosition(int percent) {
  percent_ = percent;
  DrawBar();
}

void TerminalHost::SetEtaText(const std::string& text) {
  // The engine's ETA lines end in a line feed, which would break the in-place redraw.
  eta_ = StripLineEnd(text);
  DrawBar();
}

void TerminalHost::AppendLog(const std::string& text) {
  if (!settings_.logLines) return;
  // Out and err are usually the same terminal: the line must not land in the middle of the bar.
  const bool redraw = barShown_;
  ClearBar();
  std::fputs((StripLineEnd(text) + "\n").c_str(), out_);
  std::fflush(out_);
  if (redraw) DrawBar();
}

void TerminalHost::Finish() { ClearBar(); }

void TerminalHost::DrawBar() {
  if (!settings_.progressBar) return;
  std::fputs("\r", err_);
  std::fputs(FormatProgressBar(percent_, eta_).c_str(), err_);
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

}  // namespace vellordin
