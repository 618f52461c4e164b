// The arithmetic of scripts/timeline: lays out the picture of the two
// programs' traces of one run, for gnuplot to draw.
//
//   Timeline CLIENT_TRACE SERVER_TRACE BUCKETS CORES OUTDIR
//
// Writes, in OUTDIR, plot.gp, which draws OUTDIR/timeline.png, the data it
// reads, and legend.txt, the legend in text. The time runs from the
// earliest event of either program (the server's start). Up to
// kMostRows buckets the picture has a row for every thread; above, the two
// main threads' rows and how many buckets are in each phase over time.
#include "process/CommandLine.hpp"
#include "tools/TimelinePhases.hpp"
#include "tools/TraceFile.hpp"
#include "tools/ValueRanges.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kMostRows = 24; // buckets drawn a row each, at the most
constexpr int kBins = 500;    // bins of the drawn axis in the summary

using timeline::Kind;
using timeline::kKinds;

// One drawn phase: its kind, its row, and its times in ms from zero.
struct Box {
    size_t kind;
    int row;
    double from;
    double to;
};

// The kind of a recorded phase, or of a gap when `gap` is true.
size_t kindOf(const std::string &program, const std::string &thread, const std::string &name, bool gap = false) {
    for (size_t k = 0; k < kKinds.size(); ++k) {
        if (program == kKinds[k].program && thread == kKinds[k].thread && name == kKinds[k].name &&
            gap == kKinds[k].gap) {
            return k;
        }
    }
    throw std::runtime_error("a phase the picture does not know: " + program + " " + thread + " " + name);
}

// The recorded phases of one program's thread, in their order; with
// `gaps`, its waits instead.
std::vector<size_t> kindsOf(const std::string &program, const std::string &thread, bool gaps = false) {
    std::vector<size_t> kinds;
    for (size_t k = 0; k < kKinds.size(); ++k) {
        if (program == kKinds[k].program && thread == kKinds[k].thread && gaps == kKinds[k].gap) {
            kinds.push_back(k);
        }
    }
    return kinds;
}

// One list of kinds, then another.
std::vector<size_t> concatenated(std::vector<size_t> first, const std::vector<size_t> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A bucket's or a listener's wait before its first phase and after its
// last.
size_t startWait(const std::string &program, const std::string &thread) {
    return kindOf(program, thread, "waiting to start", true);
}
size_t joinWait(const std::string &program, const std::string &thread) {
    return kindOf(program, thread, "waiting to be joined", true);
}

// Both main threads' kinds, drawn on the rows of the main threads.
std::vector<size_t> mainKinds() { return concatenated(kindsOf("client", "main"), kindsOf("server", "main")); }

// A side's bucket phases as counted over time: waiting to start, the
// phases in order, waiting to be joined.
std::vector<size_t> countedKinds(const std::string &program, const std::string &thread) {
    return concatenated(concatenated({startWait(program, thread)}, kindsOf(program, thread)),
                        {joinWait(program, thread)});
}

// The time axis: the real time, except that the wait between the server's
// last listen and the client's start, which is the script's own and can
// dwarf the run, is drawn a twentieth as wide as the rest.
struct Axis {
    double span = 0;     // ms, the last event
    double cutFrom = 0;  // ms; cutTo == cutFrom when nothing is cut
    double cutTo = 0;
    double squeeze = 1;  // drawn width per ms inside the cut

    double drawn(double t) const {
        if (t < cutFrom) {
            return t;
        }
        if (t < cutTo) {
            return cutFrom + (t - cutFrom) * squeeze;
        }
        return cutFrom + (cutTo - cutFrom) * squeeze + t - cutTo;
    }
    double real(double x) const {
        const double cutEnd = cutFrom + (cutTo - cutFrom) * squeeze;
        if (x < cutFrom) {
            return x;
        }
        if (x < cutEnd) {
            return cutFrom + (x - cutFrom) / squeeze;
        }
        return x - cutEnd + cutTo;
    }
    double drawnSpan() const { return drawn(span); }
};

// Round tics over the run, none inside the cut, as gnuplot's list of
// "label" position pairs; with `labelled` false, the same tics unlabelled,
// for a panel above another.
std::string tics(const Axis &axis, bool labelled = true) {
    const double shown = axis.drawnSpan();
    const double raw = shown / 6;
    if (!(raw > 0) || !std::isfinite(raw)) {
        return labelled ? "\"0\" 0" : "\"\" 0"; // a run of no length: one tic, and no step to take
    }
    double step = std::pow(10, std::floor(std::log10(raw)));
    if (raw / step > 5) {
        step *= 5;
    } else if (raw / step > 2) {
        step *= 2;
    }
    std::ostringstream out;
    const char *separator = "";
    for (double t = 0; t <= axis.span * 1.001; t += step) {
        if (axis.cutTo > axis.cutFrom && t > axis.cutFrom && t < axis.cutTo) {
            t = (std::floor(axis.cutTo / step) + 1) * step;
            if (t > axis.span * 1.001) {
                break;
            }
        }
        char label[32];
        std::snprintf(label, sizeof label, "%g", t);
        out << separator << '"' << (labelled ? label : "") << "\" " << axis.drawn(t);
        separator = ", ";
    }
    return out.str();
}

// A duration as the legend gives it, in the unit that gives it two or
// three digits; decided on the rounded figure, so that 0.1 ms is "0.10 ms"
// whatever its last bits.
std::string duration(double ms) {
    char text[32];
    const double us = std::round(ms * 10000) / 10;
    if (us < 1) {
        std::snprintf(text, sizeof text, "%.0f ns", ms * 1e6);
    } else if (us < 10) {
        std::snprintf(text, sizeof text, "%.1f µs", us);
    } else if (us < 100) {
        std::snprintf(text, sizeof text, "%.0f µs", us);
    } else {
        std::snprintf(text, sizeof text, "%.2f ms", ms);
    }
    return text;
}

// The legend's text for a kind: its thread and name, and its one duration,
// or the median of its durations where it happens more than once.
std::string legend(size_t k, std::vector<double> durations) {
    const Kind &kind = kKinds[k];
    const std::string thread = kind.thread;
    std::string name = thread == "main" ? std::string(kind.program) + " main " + kind.name : thread + " " + kind.name;
    if (durations.empty()) {
        return name;
    }
    std::sort(durations.begin(), durations.end());
    const double middle = durations[(durations.size() - 1) / 2];
    return name + (durations.size() == 1 ? ": " : ": median ") + duration(middle);
}

struct Layout {
    std::vector<Box> boxes;
    Axis axis;
    int buckets = 0;
    std::map<int, long> counts; // bucket -> how many numbers it held, as its trace says
};

// Every phase of both programs as boxes, with the waits before each
// thread's first phase and after its last, and the axis.
Layout layOut(const tracefile::Trace &client, const tracefile::Trace &server, int buckets) {
    Layout layout;
    layout.buckets = buckets;
    double zero = 1e300;
    for (const tracefile::Trace *t : {&client, &server}) {
        for (const auto &[name, track] : t->tracks) {
            for (const tracefile::Event &e : track) {
                zero = std::min(zero, e.beginUs);
            }
        }
    }
    auto ms = [&](double us) { return (us - zero) / 1000; };
    for (const tracefile::Trace *t : {&client, &server}) {
        const bool isClient = t == &client;
        const std::vector<tracefile::Event> &mainTrack = t->tracks.at("main");
        // A thread waits from its program's start of the exchange (the
        // client's "exchange", the server's "listen") until its first
        // phase, and from its last until the main thread's phase ends.
        const auto exchange = std::find_if(mainTrack.begin(), mainTrack.end(), [&](const tracefile::Event &e) {
            return e.name == (isClient ? "exchange" : "listen");
        });
        const auto joined = std::find_if(mainTrack.begin(), mainTrack.end(), [&](const tracefile::Event &e) {
            return e.name == (isClient ? "exchange" : "serve");
        });
        for (const auto &[name, track] : t->tracks) {
            const bool isMain = name == "main";
            const int bucket = isMain ? -1 : std::stoi(name.substr(name.find(' ') + 1));
            const int row = isMain ? (isClient ? 0 : 1) : 2 + 2 * bucket + (isClient ? 0 : 1);
            const std::string thread = isMain ? "main" : isClient ? "bucket" : "listener";
            for (const tracefile::Event &e : track) {
                layout.boxes.push_back({kindOf(t->process, thread, e.name), row, ms(e.beginUs), ms(e.endUs)});
                if (isClient && !isMain && e.args.is_object() && e.args.contains("count")) {
                    layout.counts[bucket] = e.args.at("count").get<long>();
                }
            }
            if (!isMain && !track.empty() && exchange != mainTrack.end() && joined != mainTrack.end()) {
                layout.boxes.push_back(
                    {startWait(t->process, thread), row, ms(exchange->beginUs), ms(track.front().beginUs)});
                layout.boxes.push_back({joinWait(t->process, thread), row, ms(track.back().endUs), ms(joined->endUs)});
            }
        }
    }
    Axis &axis = layout.axis;
    double listened = 0;
    double clientStart = 1e300;
    for (const Box &b : layout.boxes) {
        axis.span = std::max(axis.span, b.to);
        if (kKinds[b.kind].program == std::string("server") && kKinds[b.kind].name == std::string("listen")) {
            listened = b.to;
        }
        if (b.row == 0) {
            clientStart = std::min(clientStart, b.from);
        }
    }
    const double gap = clientStart - listened;
    if (gap > axis.span * 0.2) {
        axis.cutFrom = listened + axis.span * 0.01;
        axis.cutTo = clientStart - axis.span * 0.01;
        axis.squeeze = (axis.span - (axis.cutTo - axis.cutFrom)) / 20 / (axis.cutTo - axis.cutFrom);
    }
    return layout;
}

// Writes the boxes of every kind as two data blocks each, in the legend's
// order: those too short to see, widened to `least` (half-width) around
// their middle, and the others. Columns: middle, row, half width,
// half height, all on the drawn axis. Returns how many boxes each block
// holds.
std::vector<int> writeBoxes(const Layout &layout, double least, const std::string &path) {
    std::ofstream out(path);
    std::vector<int> held;
    for (size_t k = 0; k < kKinds.size(); ++k) {
        for (bool shortOnes : {true, false}) {
            held.push_back(0);
            for (const Box &b : layout.boxes) {
                if (b.kind != k || (layout.buckets > kMostRows && b.row > 1)) {
                    continue;
                }
                const double from = layout.axis.drawn(b.from), to = layout.axis.drawn(b.to);
                const bool tooShort = (to - from) / 2 < least;
                if (tooShort == shortOnes) {
                    out << (from + to) / 2 << ' ' << b.row << ' ' << (tooShort ? least : (to - from) / 2) << " 0.4\n";
                    ++held.back();
                }
            }
            // Every block holds a point, far off the axis, so that gnuplot
            // numbers the blocks as written.
            out << "-1e12 0 0 0\n\n\n";
        }
    }
    return held;
}

// Writes, for every bin of the drawn axis, how many buckets of each side
// are in each of its phases at some moment of the bin, stacked: a bucket
// counts in every phase it is in during the bin, so that no phase, however
// short, falls between the samples. Columns: the bin's middle, then per
// side the running sums over that side's kinds.
// A phase whose band is too thin to find its colour by: where it is
// thickest, and the top of the stack there.
struct ThinBand {
    size_t side;
    size_t kind;
    double x;
    double top;
};

void writeCounts(const Layout &layout, const std::vector<std::vector<size_t>> &sides, const std::string &path,
                 double &highest, std::vector<ThinBand> &thin) {
    const double width = layout.axis.drawnSpan() / kBins;
    // count[side][kind][bin]; a bucket's row is even, a listener's odd.
    std::vector<std::vector<std::vector<int>>> count(
        sides.size(), std::vector<std::vector<int>>(kKinds.size(), std::vector<int>(kBins)));
    for (const Box &b : layout.boxes) {
        if (b.row <= 1) {
            continue;
        }
        const int first = std::clamp(static_cast<int>(layout.axis.drawn(b.from) / width), 0, kBins - 1);
        const int last = std::clamp(static_cast<int>(layout.axis.drawn(b.to) / width), 0, kBins - 1);
        for (int bin = first; bin <= last; ++bin) {
            ++count[static_cast<size_t>(b.row % 2)][b.kind][static_cast<size_t>(bin)];
        }
    }
    std::ofstream out(path);
    highest = 0;
    // peak[side][kind]: the bin where the kind is thickest, its count and
    // the stack's top there.
    std::vector<std::vector<ThinBand>> peak(sides.size(), std::vector<ThinBand>(kKinds.size()));
    std::vector<std::vector<int>> most(sides.size(), std::vector<int>(kKinds.size()));
    for (int bin = 0; bin < kBins; ++bin) {
        out << (bin + 0.5) * width;
        for (size_t side = 0; side < sides.size(); ++side) {
            int sum = 0;
            for (size_t k : sides[side]) {
                const int here = count[side][k][static_cast<size_t>(bin)];
                sum += here;
                out << ' ' << sum;
                if (here > most[side][k]) {
                    most[side][k] = here;
                    peak[side][k] = {side, k, (bin + 0.5) * width, static_cast<double>(sum)};
                }
            }
            highest = std::max(highest, static_cast<double>(sum));
        }
        out << '\n';
    }
    // Thinner than about twelve pixels of a panel some 300 high.
    for (size_t side = 0; side < sides.size(); ++side) {
        for (size_t k : sides[side]) {
            if (most[side][k] > 0 && most[side][k] < highest * 0.04) {
                thin.push_back(peak[side][k]);
            }
        }
    }
}

// gnuplot's fill of a kind: solid, and pale with a border where it waits.
std::string fill(size_t k) {
    return kKinds[k].waiting ? "fs solid 1.0 border lc rgb '#8c8c8c'" : "fs solid 1.0 noborder";
}

// The legend's columns, one per program: its main thread's phases, then
// its buckets' or listeners', then their waits, each with that program's
// own median.
std::vector<std::vector<size_t>> legendColumns() {
    std::vector<std::vector<size_t>> columns;
    for (const auto &[program, thread] : {std::pair{"client", "bucket"}, std::pair{"server", "listener"}}) {
        columns.push_back(concatenated(concatenated(kindsOf(program, "main"), kindsOf(program, thread)),
                                       kindsOf(program, thread, true)));
    }
    return columns;
}

// The legend's rows: those of its longest column.
int legendRows() {
    size_t rows = 0;
    for (const std::vector<size_t> &column : legendColumns()) {
        rows = std::max(rows, column.size());
    }
    return static_cast<int>(rows);
}

// The legend, drawn by hand at the foot of the picture, `height` pixels
// high, so that each program's phases stand in a column of their own: a
// swatch and its text per kind, legendRows() deep, from `top` (a fraction
// of the screen) down.
std::string legendObjects(const std::vector<std::vector<double>> &durations, double top, int height) {
    const std::vector<std::vector<size_t>> columns = legendColumns();
    const double row = 17.0 / height;
    std::ostringstream out;
    int object = 1;
    for (size_t c = 0; c < columns.size(); ++c) {
        const double x = 0.05 + 0.47 * static_cast<double>(c);
        int r = 0;
        for (size_t k : columns[c]) {
            if (durations[k].empty()) {
                continue;
            }
            const double y = top - row * (r++ + 0.5);
            out << "set object " << object++ << " rect from screen " << x << ", " << y - row * 0.32
                << " to screen " << x + 0.022 << ", " << y + row * 0.32 << " fc rgb '" << kKinds[k].colour << "' "
                << fill(k)
                << " front\n"
                << "set label \"" << legend(k, durations[k]) << "\" at screen " << x + 0.028 << ", " << y
                << " left font ',10'\n";
        }
    }
    return out.str();
}

// The legend in text, for a reader who quotes its figures: the picture's
// title, each program's column under its name, and the axis's cut.
std::string legendText(const std::vector<std::vector<double>> &durations, const std::string &title,
                       const std::string &cut) {
    std::string text = title + "\n";
    const std::vector<std::vector<size_t>> columns = legendColumns();
    for (size_t c = 0; c < columns.size(); ++c) {
        text += std::string(c == 0 ? "client" : "server") + ":\n";
        for (size_t k : columns[c]) {
            if (!durations[k].empty()) {
                text += "  " + legend(k, durations[k]) + "\n";
            }
        }
    }
    return text + (cut.empty() ? "nothing of the axis is cut\n" : cut + "\n");
}

// What every part of the picture needs: the layout, where the files go,
// which blocks of boxes.dat hold boxes, each kind's durations, the half
// width below which a phase is widened, and the texts.
struct Picture {
    Layout layout;
    std::string outdir;
    std::vector<int> held;
    std::vector<std::vector<double>> durations;
    double least = 0;
    std::string title;
    std::string cut;  // the axis's cut in words, empty where there is none
    std::string note; // the text under the axis
};

// The picture of two traces: the boxes written, each kind's durations, and
// the texts.
Picture picture(const tracefile::Trace &client, const tracefile::Trace &server, int buckets, const char *cores,
                const std::string &outdir) {
    Picture p;
    p.layout = layOut(client, server, buckets);
    p.outdir = outdir;
    const Axis &axis = p.layout.axis;
    p.least = axis.drawnSpan() * 0.002; // half a width of about three pixels, so that a sort shows
    p.durations.resize(kKinds.size());
    for (const Box &b : p.layout.boxes) {
        p.durations[b.kind].push_back(b.to - b.from);
    }
    p.held = writeBoxes(p.layout, p.least, outdir + "/boxes.dat");
    if (axis.cutTo > axis.cutFrom) {
        char cut[160];
        std::snprintf(cut, sizeof cut,
                      "the dashed line marks %.0f ms of waiting for the client, drawn short (a white break on "
                      "each bar it shortens)",
                      axis.cutTo - axis.cutFrom);
        p.cut = cut;
    }
    char note[400];
    std::snprintf(note, sizeof note,
                  "ms from the server's start%s%s\\n"
                  "pale: waiting, for the other program or for the threads' own start and end; "
                  "a phase shorter than %.0f µs is drawn that wide, over its neighbours",
                  p.cut.empty() ? "" : "; ", p.cut.c_str(), p.least * 2000);
    p.note = note;
    p.title = "server " + std::to_string(buckets) + " and the client with " + std::to_string(buckets) + " bucket" +
              (buckets == 1 ? "" : "s") + ", " + cores + " cores";
    return p;
}

// The plot of the boxes of the given kinds: the widened short ones last,
// over the rest, so that they show, and hide little of their neighbours as
// they are widened to two pixels or so.
std::string boxPlot(const Picture &p, const std::vector<size_t> &kinds) {
    std::string plot;
    for (bool shortOnes : {false, true}) {
        for (size_t k : kinds) {
            const size_t block = 2 * k + (shortOnes ? 0 : 1);
            if (p.held[block] == 0) {
                continue;
            }
            plot += plot.empty() ? "" : ", ";
            plot += "'" + p.outdir + "/boxes.dat' index " + std::to_string(block) +
                    " using 1:2:3:4 with boxxyerror " + fill(k) + " lc rgb '" + kKinds[k].colour + "' notitle";
        }
    }
    return plot;
}

// The foot's height in pixels: the note on the axis, then the legend.
int footHeight(int buckets) { return (buckets <= kMostRows ? 84 : 80) + legendRows() * 17 + 16; }

// What both kinds of picture begin with: the time axis, its tics, and the
// dashed line where it is cut.
void writeAxis(std::ostream &gp, const Axis &axis) {
    gp << "set encoding utf8\n"
       << "set xrange [" << -axis.drawnSpan() * 0.01 << " : " << axis.drawnSpan() * 1.01 << "]\n"
       << "set xtics (" << tics(axis) << ")\n"
       << "set grid xtics\n";
    if (axis.cutTo > axis.cutFrom) {
        const double middle = axis.drawn((axis.cutFrom + axis.cutTo) / 2);
        gp << "set arrow from " << middle << ", graph 0 to " << middle
           << ", graph 1 nohead dashtype 2 lc rgb '#808080' front\n";
        // The jump of the tics' values is marked on the axis itself: a gap
        // in it, between two slanted strokes.
        const double step = axis.drawnSpan() * 0.006;
        gp << "set object 90 rect from " << middle - step << ", graph -0.012 to " << middle + step
           << ", graph 0.012 fc rgb 'white' fs solid noborder front\n";
        int stroke = 90;
        for (const double x : {middle - step, middle + step}) {
            gp << "set arrow " << stroke++ << " from " << x - step / 2 << ", graph -0.02 to " << x + step / 2
               << ", graph 0.02 nohead lw 1.5 lc rgb 'black' front\n";
        }
    }
    gp << "unset key\n";
}

// A bucket's row label: how many numbers it held and the values it takes,
// "bucket 2: 219, 500–749", or its values alone where its trace says no
// count.
std::string bucketLabel(const Layout &layout, int i) {
    const auto count = layout.counts.find(i);
    std::string label = "bucket " + std::to_string(i) + ": ";
    if (count != layout.counts.end()) {
        label += std::to_string(count->second) + ", ";
    }
    return label + timeline::valueRange(i, layout.buckets);
}

// A break mark, two short white strokes across each bar that the axis's
// cut draws short, where the cut crosses it; only the main threads' rows
// where the picture counts the buckets instead of drawing them.
// The marks are arrows numbered from kFirstMark, so that the counted
// picture can take them away again below its main threads' panel.
constexpr int kFirstMark = 100;

// The two white strokes of a break across the cut, arrows `mark` and
// `mark` + 1, each from `low` to `high` on the y axis ("3.4", "graph 0"),
// or, with `unset`, the lines that take them away again.
void whiteBreak(std::ostream &out, const Axis &axis, int &mark, const std::string &low, const std::string &high,
                bool unset = false) {
    const double middle = axis.drawn((axis.cutFrom + axis.cutTo) / 2);
    const double step = axis.drawnSpan() * 0.004;
    for (const double x : {middle - step, middle + step}) {
        if (unset) {
            out << "unset arrow " << mark++ << "\n";
        } else {
            out << "set arrow " << mark++ << " from " << x - step << ", " << low << " to " << x + step << ", "
                << high << " nohead lw 2 lc rgb 'white' front\n";
        }
    }
}

std::string breakMarks(const Layout &layout, bool unset = false) {
    const Axis &axis = layout.axis;
    if (axis.cutTo <= axis.cutFrom) {
        return "";
    }
    std::ostringstream out;
    int mark = kFirstMark;
    for (const Box &b : layout.boxes) {
        if (b.from >= axis.cutFrom || b.to <= axis.cutTo || (layout.buckets > kMostRows && b.row > 1)) {
            continue;
        }
        std::ostringstream low, high; // a row's bar, on a y axis that runs down
        low << b.row + 0.4;
        high << b.row - 0.4;
        whiteBreak(out, axis, mark, low.str(), high.str(), unset);
    }
    return out.str();
}

// Up to kMostRows buckets: a row for every thread, each bucket above its
// listener.
void writeRows(std::ostream &gp, const Picture &p) {
    const int buckets = p.layout.buckets;
    const int foot = footHeight(buckets);
    const int rows = 2 + 2 * buckets;
    const int height = 80 + 24 * rows + foot;
    std::string ytics = "\"client main\" 0, \"server main\" 1";
    for (int i = 0; i < buckets; ++i) {
        ytics += ", \"" + bucketLabel(p.layout, i) + "\" " + std::to_string(2 + 2 * i) + ", \"listener " +
                 std::to_string(i) + "\" " + std::to_string(3 + 2 * i);
    }
    std::vector<size_t> all(kKinds.size());
    std::iota(all.begin(), all.end(), 0);
    gp << "set terminal pngcairo size 1100," << height << " font ',11' noenhanced\n"
       << "set output '" << p.outdir << "/timeline.png'\n"
       << "set title \"" << p.title << ": every thread's phases\"\n"
       << "set bmargin at screen " << static_cast<double>(foot) / height << "\n"
       << "set xlabel \"" << p.note
       << "\\na bucket's label: how many numbers it held, and the values it takes; one that held none "
          "still connects and sends a count of 0\" font ',9'\n"
       << legendObjects(p.durations, static_cast<double>(foot - 84) / height, height)
       << "set yrange [" << rows - 0.5 << " : -0.5]\n"
       << "set ytics (" << ytics << ") scale 0\n"
       << breakMarks(p.layout) << "plot " << boxPlot(p, all) << "\n";
}

// The stacked plot of one side's counts, whose first kind is column
// firstColumn of counts.dat: from the bottom, waiting to start, the phases
// in order, waiting to be joined.
std::string stackPlot(const Picture &p, const std::vector<size_t> &side, int firstColumn) {
    std::string plot;
    for (size_t s = 0; s < side.size(); ++s) {
        const size_t k = side[s];
        const std::string lower = s == 0 ? "(0)" : std::to_string(firstColumn + static_cast<int>(s) - 1);
        plot += plot.empty() ? "" : ", ";
        plot += "'" + p.outdir + "/counts.dat' using 1:" + lower + ":" +
                std::to_string(firstColumn + static_cast<int>(s)) + " with filledcurves " + fill(k) + " lc rgb '" +
                kKinds[k].colour + "' notitle";
    }
    return plot;
}

// The names of one side's bands too thin to find by their colour, each
// beside the place where it is thickest, a line above the one before so
// that names of bands close together do not overlap, as labels from
// kFirstLabel on.
constexpr int kFirstLabel = 100;

std::string thinBandLabels(const std::vector<ThinBand> &thin, size_t side, bool unset = false) {
    std::ostringstream out;
    int label = kFirstLabel;
    for (const ThinBand &band : thin) {
        if (band.side != side) {
            continue;
        }
        if (unset) {
            out << "unset label " << label++ << "\n";
        } else {
            out << "set label " << label << " \"" << kKinds[band.kind].name << "\" at " << band.x << ", "
                << band.top << " point pt 7 ps 0.5 lc rgb '" << kKinds[band.kind].colour << "' offset 0.6,"
                << 0.9 + (label - kFirstLabel) << " front font ',9'\n";
            ++label;
        }
    }
    return out.str();
}

// Across the stacked areas, the white break of the axis's cut: two strokes
// from the panel's foot to its top.
std::string areaBreak(const Axis &axis) {
    if (axis.cutTo <= axis.cutFrom) {
        return "";
    }
    std::ostringstream out;
    int mark = 95;
    whiteBreak(out, axis, mark, "graph 0", "graph 1");
    return out.str();
}

// Above kMostRows buckets: the rows of the two main threads, then how many
// buckets and listeners are in each phase over time, stacked.
void writeCountsPlot(std::ostream &gp, const Picture &p) {
    const std::vector<std::vector<size_t>> sides = {countedKinds("client", "bucket"),
                                                    countedKinds("server", "listener")};
    double highest = 0;
    std::vector<ThinBand> thin;
    writeCounts(p.layout, sides, p.outdir + "/counts.dat", highest, thin);
    const int foot = footHeight(p.layout.buckets);
    const int height = 1150;
    const double footTop = static_cast<double>(foot) / height;
    // Three panels above the foot: the main threads, then each side.
    const double mainTop = 0.93, mainBottom = 0.80, clientBottom = 0.52;
    const Axis &axis = p.layout.axis;
    gp << "set terminal pngcairo size 1100," << height << " font ',11' noenhanced\n"
       << "set output '" << p.outdir << "/timeline.png'\n"
       << "set multiplot title \"" << p.title << ": the main threads, and how many buckets are in each phase\"\n"
       << "set lmargin at screen 0.12\nset rmargin at screen 0.97\n"
       << "set tmargin at screen " << mainTop << "\nset bmargin at screen " << mainBottom << "\n"
       << "set yrange [1.6 : -0.6]\nset ytics (\"client main\" 0, \"server main\" 1) scale 0\n"
       << "set xtics (" << tics(axis, false) << ")\n"
       << breakMarks(p.layout) << "plot " << boxPlot(p, mainKinds()) << "\n"
       << breakMarks(p.layout, true) << areaBreak(axis)
       << "set tmargin at screen " << mainBottom - 0.01 << "\nset bmargin at screen " << clientBottom << "\n"
       << "set yrange [0 : " << highest * 1.05 << "]\nset ytics auto\n"
       << "set ylabel 'client buckets in each phase, stacked'\n" << thinBandLabels(thin, 0)
       << "plot " << stackPlot(p, sides[0], 2) << "\n"
       << thinBandLabels(thin, 0, true) << thinBandLabels(thin, 1)
       << "set tmargin at screen " << clientBottom - 0.01 << "\nset bmargin at screen " << footTop << "\n"
       << "set ylabel 'server listeners in each phase, stacked'\nset xtics (" << tics(axis) << ")\n"
       << "set xlabel \"" << p.note << "\\n"
       << "a bucket counts in every phase it is in during each of " << kBins
       << " bins, so that no phase falls between samples\" font ',9'\n"
       << legendObjects(p.durations, static_cast<double>(foot - 82) / height, height)
       << "plot " << stackPlot(p, sides[1], 8) << "\n"
       << "unset multiplot\n";
}

} // namespace

int main(int argc, char **argv) {
    static constexpr char kUsage[] = "usage: Timeline CLIENT_TRACE SERVER_TRACE BUCKETS CORES OUTDIR\n";
    if (command_line::wantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 6) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int buckets = 0;
    if (!command_line::parseCount(argv[3], 1, 1000, buckets)) {
        std::fprintf(stderr, "Timeline: BUCKETS must be a whole number from 1 to 1000, not \"%s\"\n", argv[3]);
        return 2;
    }
    try {
        const Picture p = picture(tracefile::read(argv[1]), tracefile::read(argv[2]), buckets, argv[4], argv[5]);
        std::ofstream(p.outdir + "/legend.txt") << legendText(p.durations, p.title, p.cut);
        std::ofstream gp(p.outdir + "/plot.gp");
        writeAxis(gp, p.layout.axis);
        if (buckets <= kMostRows) {
            writeRows(gp, p);
        } else {
            writeCountsPlot(gp, p);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Timeline: %s\n", e.what());
        return 1;
    }
    return 0;
}
