// The timeline's colours as three kinds of eye see them: every two phases
// stay apart, for a reader with normal colour vision, a protanope and a
// deuteranope, unless they are one phase of both programs (each main
// thread's "write trace", the waits of buckets and listeners) and share
// their colour.
#include "tools/TimelinePhases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using Rgb = std::array<double, 3>;
using Matrix = std::array<Rgb, 3>;

// How a dichromat sees a colour, in linear RGB: the simulations of
// Machado, Oliveira and Fernandes (2009) at full severity.
const Matrix kNormal = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
const Matrix kProtan = {{{0.152286, 1.052583, -0.204868},
                         {0.114503, 0.786281, 0.099216},
                         {-0.003882, -0.048116, 1.051998}}};
const Matrix kDeutan = {{{0.367322, 0.860646, -0.227968},
                         {0.280085, 0.672501, 0.047413},
                         {-0.011820, 0.042940, 0.968881}}};

Rgb linear(const char *hex) {
    unsigned r = 0, g = 0, b = 0;
    EXPECT_EQ(std::sscanf(hex, "#%02x%02x%02x", &r, &g, &b), 3) << hex;
    auto one = [](unsigned c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return {one(r), one(g), one(b)};
}

// The colour as the eye `seen` sees it, in CIELAB (D65).
Rgb lab(const char *hex, const Matrix &seen) {
    const Rgb c = linear(hex);
    Rgb s{};
    for (size_t i = 0; i < 3; ++i) {
        s[i] = std::clamp(seen[i][0] * c[0] + seen[i][1] * c[1] + seen[i][2] * c[2], 0.0, 1.0);
    }
    const double x = (0.4124564 * s[0] + 0.3575761 * s[1] + 0.1804375 * s[2]) / 0.95047;
    const double y = 0.2126729 * s[0] + 0.7151522 * s[1] + 0.0721750 * s[2];
    const double z = (0.0193339 * s[0] + 0.1191920 * s[1] + 0.9503041 * s[2]) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double deltaE76(const Rgb &a, const Rgb &b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

std::string nameOf(const timeline::Kind &k) { return std::string(k.program) + " " + k.thread + " " + k.name; }

TEST(TimelinePalette, EveryTwoPhasesStayApartForEveryEye) {
    const struct {
        const char *eye;
        const Matrix &seen;
    } eyes[] = {{"normal vision", kNormal}, {"protanopia", kProtan}, {"deuteranopia", kDeutan}};
    const auto &kinds = timeline::kKinds;
    for (size_t i = 0; i < kinds.size(); ++i) {
        for (size_t j = i + 1; j < kinds.size(); ++j) {
            if (std::string(kinds[i].name) == kinds[j].name && std::string(kinds[i].colour) == kinds[j].colour) {
                continue; // one phase of both programs, or both sides' waits, in one colour
            }
            for (const auto &[eye, seen] : eyes) {
                EXPECT_GE(deltaE76(lab(kinds[i].colour, seen), lab(kinds[j].colour, seen)), 10)
                    << nameOf(kinds[i]) << " (" << kinds[i].colour << ") and " << nameOf(kinds[j]) << " ("
                    << kinds[j].colour << ") under " << eye;
            }
        }
    }
}

// The simulation itself, on colours whose fate is known: pure red and a
// dark olive green, far apart for normal vision, are one colour for a
// protanope; pure red and a yellow olive all but meet for a deuteranope;
// black and white stay black and white.
TEST(TimelinePalette, TheSimulationMergesWhatDichromatsConfuse) {
    EXPECT_GT(deltaE76(lab("#FF0000", kNormal), lab("#556600", kNormal)), 100);
    EXPECT_LT(deltaE76(lab("#FF0000", kProtan), lab("#556600", kProtan)), 1);
    EXPECT_GT(deltaE76(lab("#FF0000", kNormal), lab("#999900", kNormal)), 90);
    EXPECT_LT(deltaE76(lab("#FF0000", kDeutan), lab("#999900", kDeutan)), 4);
    for (const Matrix *seen : {&kNormal, &kProtan, &kDeutan}) {
        EXPECT_NEAR(lab("#FFFFFF", *seen)[0], 100, 0.01);
        EXPECT_NEAR(lab("#000000", *seen)[0], 0, 0.01);
    }
}

} // namespace
