// The levels of tones (440, 660 and 880 Hz unless named) in part of a WAV file, as
// tools/tonefreq measures them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qxtest {

// dBFS by frequency over [from, to) seconds of the file; empty when tonefreq could not run.
inline std::map<int, double> ToneLevels(const std::string& path, double from, double to,
                                        const std::vector<int>& tones = {440, 660, 880}) {
  const char* tool = std::getenv("QX_TONEFREQ");
  std::ostringstream cmd;
  cmd << "'" << (tool ? tool : "tonefreq") << "' '" << path << "' --levels ";
  for (size_t i = 0; i < tones.size(); ++i) cmd << (i ? "," : "") << tones[i];
  cmd << " --from " << from << " --to " << to << " 2>/dev/null";
  std::map<int, double> levels;
  FILE* p = popen(cmd.str().c_str(), "r");
  if (!p) return levels;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    double hz = 0, db = 0;
    if (sscanf(line, "%lf Hz: %lf dBFS", &hz, &db) == 2) levels[static_cast<int>(hz + 0.5)] = db;
  }
  pclose(p);
  return levels;
}

inline std::string ShowLevels(const std::map<int, double>& levels) {
  std::ostringstream out;
  for (auto [hz, db] : levels) out << hz << " Hz " << db << " dBFS; ";
  return out.str();
}

}  // namespace qxtest
