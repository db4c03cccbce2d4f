/*
 * Collects benchmark figures and prints them as one Markdown table after the console output. While
 * a benchmark runs, Report puts its figures in a pending list and sets the counters; ReportRuns
 * then fills in missing names and times and moves them to the finished rows; Finalize prints those
 * rows. The lists are file-level state without a lock, so the calls have to come one after
 * another. Ratios are worked out twice: in Report for the counters, with what is known by then,
 * and again at printing, when a yardstick may be a row that came later.
 */
#include "figuretable.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <utility>
#include <vector>

namespace qel::bench {

namespace {

// A table line. The ratio stays NaN until PrintTable resolves it, and a non-empty failure replaces
// all the figure's cells except its name.
struct Row {
  Figure figure;
  double ratio = std::numeric_limits<double>::quiet_NaN();
  std::string failure;
};

std::vector<Figure> pending;  // reported by the benchmark that runs now
// Appended to and never reordered, so index plus one is the number that "#3" in the yardstick
// column refers to.
std::vector<Row> rows;
double loadAtStart = 0;

// Looks at the running benchmark's figures before the finished rows. The pointer goes into a
// vector, so it must not be kept across a push_back or erase.
const Figure* Find(const std::string& name) {
  for (const Figure& f : pending)
    if (f.name == name) return &f;
  for (const Row& r : rows)
    if (r.figure.name == name) return &r.figure;
  return nullptr;
}

/// Fills the yardstick from its row when the figure names one, and gives the ratio; NaN when a side is
/// missing.
double Resolve(Figure& figure) {
  const Figure* peer = figure.peer.empty() ? nullptr : Find(figure.peer);
  // A figure that names itself must not become its own yardstick, which would give a ratio of 1.
  // With points on both sides the time for one is compared: 100 s for 50M against 16 s for 10M is
  // 2 µs against 1.6 µs, a ratio of 1.25.
  if (peer && peer != &figure) {
    figure.peerSeconds = peer->seconds;
    if (figure.points > 0 && peer->points > 0)
      return (figure.seconds / figure.points) / (peer->seconds / peer->points);
  }
  // Written as a negation so that a NaN yardstick is turned away along with zero.
  if (!(figure.peerSeconds > 0) || std::isnan(figure.seconds))
    return std::numeric_limits<double>::quiet_NaN();
  return figure.seconds / figure.peerSeconds;
}

double LoadAverage() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : 0;
}

/// "AppendRecords/10000000" as "Append records, 10M"; the run's own settings are left out.
std::string Readable(const std::string& benchmark) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= benchmark.size()) {
    // Without a further slash, find gives npos and min cuts it to the length; start then passes
    // the end and the loop stops. Even an empty name yields one part, which parts[0] relies on.
    const std::size_t end = std::min(benchmark.find('/', start), benchmark.size());
    parts.push_back(benchmark.substr(start, end - start));
    start = end + 1;
  }
  std::string name = parts[0].rfind("BM_", 0) == 0 ? parts[0].substr(3) : parts[0];
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i > 0 && std::isupper(static_cast<unsigned char>(c))) {
      out += ' ';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  for (std::size_t k = 1; k < parts.size(); ++k) {
    std::string part = parts[k];
    if (part.rfind("iterations:", 0) == 0 || part.rfind("repeats:", 0) == 0 ||
        part.find("_time") != std::string::npos)
      continue;
    // A named argument such as "size:5000" becomes "size 5000"; strtoll then stops at its first
    // letter, so the text is kept unshortened.
    std::replace(part.begin(), part.end(), ':', ' ');
    char* end = nullptr;
    const long long value = std::strtoll(part.c_str(), &end, 10);
    // 10000000 becomes "10M" and 50000 "50k".
    if (end && *end == '\0' && value >= 1000) {
      const bool millions = value % 1'000'000 == 0;
      part = std::to_string(millions ? value / 1'000'000 : value / 1000) + (millions ? "M" : "k");
      // Shortening must not lose digits: 1500 would read "1k", so it is written out in full.
      if (value % 1000 != 0) part = std::to_string(value);
    }
    out += ", " + part;
  }
  return out;
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// NaN gives an empty cell; otherwise the unit follows the size, so 0.0123 becomes "12.3 ms".
std::string Duration(double seconds) {
  if (std::isnan(seconds)) return "";
  if (seconds >= 1) return Format("%.2f s", seconds);
  if (seconds >= 1e-3) return Format("%.3g ms", seconds * 1e3);
  if (seconds >= 1e-6) return Format("%.3g µs", seconds * 1e6);
  return Format("%.3g ns", seconds * 1e9);
}

/// The row's number in the table, 0 when no row has the name.
std::size_t RowNumber(const std::string& name) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].figure.name == name) return i + 1;
  return 0;
}

// A peer that is no row shows its own name and time, as in "T 1.20 s". One that is a row shows its
// number, with the time for one point when both sides count points, matching how Resolve forms the
// ratio.
std::string Yardstick(const Figure& f) {
  if (f.peer.empty()) return "";
  const std::size_t row = RowNumber(f.peer);
  if (row == 0) return f.peerSeconds > 0 ? f.peer + " " + Duration(f.peerSeconds) : f.peer + " not measured";
  const Figure& peer = rows[row - 1].figure;
  const std::string text = Format("#%.0f ", static_cast<double>(row));
  if (f.points > 0 && peer.points > 0) return text + Duration(peer.seconds / peer.points) + " each";
  return text + Duration(peer.seconds);
}

std::string Memory(const Figure& f) {
  if (std::isnan(f.growthMiB)) return "";
  std::string text = Format("%.0f MiB", f.growthMiB);
  if (!std::isnan(f.peerGrowthMiB)) text += " (" + f.peer + Format(" %.0f)", f.peerGrowthMiB);
  return text;
}

void PrintTable(std::ostream& out) {
  const std::vector<std::string> heads{"#",     "Benchmark", "Figure", "Yardstick", "Ratio",
                                       "Limit", "Within",    "Memory", "Note"};
  std::vector<std::vector<std::string>> cells;
  // By reference, since Resolve writes the yardstick's seconds back into the figure, where the
  // Yardstick cell reads them.
  for (Row& row : rows) {
    Figure& f = row.figure;
    if (!row.failure.empty()) {
      // Failed rows take a line too, which keeps the printed numbers in step with RowNumber. Each
      // line needs as many cells as there are heads, because the width loop indexes them all.
      cells.push_back({std::to_string(cells.size() + 1), f.name, "", "", "", "", "", "", row.failure});
      continue;
    }
    if (std::isnan(row.ratio)) row.ratio = Resolve(f);
    const bool t = f.peer == "T";
    const std::string unit = t ? " T" : "x";
    std::string within;
    if (f.limit > 0 && !std::isnan(row.ratio)) within = row.ratio <= f.limit ? "yes" : "NO";
    cells.push_back({std::to_string(cells.size() + 1), f.name, Duration(f.seconds), Yardstick(f),
                     std::isnan(row.ratio) ? "" : Format(row.ratio < 0.1 ? "%.3f" : "%.2f", row.ratio) + unit,
                     f.limit > 0 ? Format("%g", f.limit) + unit : "", within, Memory(f), f.note});
  }
  std::vector<std::size_t> widths(heads.size());
  // Column widths in characters: "µ" takes two bytes but one column.
  auto width = [](const std::string& s) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx).
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  };
  for (std::size_t c = 0; c < heads.size(); ++c) {
    widths[c] = width(heads[c]);
    // The widest cell sets the column; the padding in print subtracts unsigned sizes and would
    // wrap if a cell were wider.
    for (const auto& line : cells) widths[c] = std::max(widths[c], width(line[c]));
  }
  auto print = [&](const std::vector<std::string>& line) {
    out << '|';
    for (std::size_t c = 0; c < line.size(); ++c)
      out << ' ' << line[c] << std::string(widths[c] - width(line[c]), ' ') << " |";
    out << '\n';
  };
  const std::time_t now = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  out << "\nMeasured " << date << " on " << sysconf(_SC_NPROCESSORS_ONLN) << " cores (load average "
      << Format("%.1f", loadAtStart) << " at the start, " << Format("%.1f", LoadAverage())
      << " at the end).\n"
      << "Times are CPU seconds, user plus system, unless the row says wall. T is CGAL's triangulation of "
         "the\n"
         "same points in the same run. Memory is the peak growth of the resident memory while the figure "
         "ran.\n\n";
  print(heads);
  out << '|';
  // Two more dashes than the width cover the blanks on either side of a cell.
  for (std::size_t w : widths) out << std::string(w + 2, '-') << '|';
  out << '\n';
  for (const auto& line : cells) print(line);
}

}  // namespace

void Figure::AgainstT(double seconds, double growth) {
  // Zero or NaN means T was not measured, and the figure keeps the yardstick it had.
  if (!(seconds > 0)) return;
  peer.assign(1, 'T');  // not = "T": g++ 12 warns of a false overlap
  peerSeconds = seconds;
  peerGrowthMiB = growth;
}

std::string Digits(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

void Report(benchmark::State& state, Figure figure) {
  const double ratio = Resolve(figure);
  // "limit" is set without a NaN check, so its presence marks that a first figure has already
  // filled the counters.
  if (state.counters.find("limit") == state.counters.end()) {
    auto set = [&](const char* name, double value) {
      if (!std::isnan(value)) state.counters[name] = value;
    };
    set("seconds", figure.seconds);
    set("peerSeconds", figure.peerSeconds > 0 ? figure.peerSeconds : std::nan(""));
    set("ratio", ratio);
    state.counters["limit"] = figure.limit;
    set("rssGrowthMiB", figure.growthMiB);
    set("peerRssGrowthMiB", figure.peerGrowthMiB);
    set("microsecondsPerPoint", figure.points > 0 ? figure.seconds / figure.points * 1e6 : std::nan(""));
  }
  // A benchmark that Google runs more than once to settle its iterations reports each time: keep the last.
  auto same =
      std::find_if(pending.begin(), pending.end(), [&](const Figure& f) { return f.name == figure.name; });
  // The newer figure goes to the end, so a repeated report also moves its row behind the others
  // pending.
  if (same != pending.end()) pending.erase(same);
  pending.push_back(std::move(figure));
}

bool TableReporter::ReportContext(const Context& context) {
  loadAtStart = LoadAverage();
  return ConsoleReporter::ReportContext(context);
}

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  const Run* run = nullptr;
  // Aggregates such as the mean over repetitions are passed over; the last plain run stands for
  // the benchmark.
  for (const Run& r : runs)
    if (r.run_type == Run::RT_Iteration) run = &r;
  if (!run) return;
  const std::string name = Readable(run->benchmark_name());
  if (run->error_occurred) {
    // Figures reported before the error are dropped with the clear below, leaving this one row.
    rows.push_back({{name}, std::numeric_limits<double>::quiet_NaN(), "failed: " + run->error_message});
  } else {
    // A benchmark that never called Report still gets a row, with its readable name and its CPU
    // time per iteration.
    if (pending.empty()) pending.push_back({name});
    const double perIteration =
        run->iterations > 0 ? run->cpu_accumulated_time / static_cast<double>(run->iterations) : 0;
    for (Figure& f : pending) {
      if (f.name.empty()) f.name = name;
      if (std::isnan(f.seconds)) f.seconds = perIteration;
    }
    // Rows that refer to one another within the benchmark are resolved now that every time is known.
    for (Figure& f : pending) rows.push_back({f, std::numeric_limits<double>::quiet_NaN(), {}});
  }
  // The next benchmark must start empty, or these figures would be added to the rows again under
  // it.
  pending.clear();
}

void TableReporter::Finalize() {
  ConsoleReporter::Finalize();
  PrintTable(GetOutputStream());
}

}  // namespace qel::bench
