// The metrics registry's text exposition: exact lines for the cases Prometheus is strict about
// (label escaping, cumulative buckets, a value on a bucket's bound), and promtool's approval.

#include "server/metrics/metricsRegistry.h"
#include "tests/server/serviceHarness.h"

#include <gtest/gtest.h>

#include <cmath>

// Families render in the order given. Here the plain series prints before the quoted one, though
// it was added second. Help text escapes backslash and newline, and label values also escape the
// double quote.
TEST(MetricsRegistry, TextExpositionOfEachKind) {
    TCounterFamily counter("test_events_total", "Events with \\ and\na line break", {"name"});
    counter.with({"quote \" backslash \\ line\nbreak"}).add();
    counter.with({"plain"}).add(2.5);
    THistogramFamily histogram("test_duration_seconds", "Durations", {0.5, 1});
    // Buckets are cumulative and a value on a bound counts in it: 0.25 and 0.5 give le="0.5" a
    // count of 2, 0.75 brings le="1" to 3, and 3.0 reaches only +Inf; the sum is 4.5.
    for (const double seconds : {0.25, 0.5, 0.75, 3.0})
        histogram.with().observe(seconds);
    TGaugeFamily gauge("test_open", "Open things");
    // Both adds go to the same unlabelled series, leaving 2 - 1 = 1.
    gauge.with().add(2);
    gauge.with().add(-1);
    TGaugeFamily unknown("test_unknown", "Read from a source that has no value");
    // A source with no value prints only its HELP and TYPE lines and no sample.
    unknown.readFrom([] { return std::optional<double>(); });

    std::string text;
    for (const TMetricFamily* family :
         std::initializer_list<const TMetricFamily*>{&counter, &histogram, &gauge, &unknown})
        family->render(text);
    EXPECT_EQ(text, "# HELP test_events_total Events with \\\\ and\\na line break\n"
                    "# TYPE test_events_total counter\n"
                    "test_events_total{name=\"plain\"} 2.5\n"
                    "test_events_total{name=\"quote \\\" backslash \\\\ line\\nbreak\"} 1\n"
                    "# HELP test_duration_seconds Durations\n"
                    "# TYPE test_duration_seconds histogram\n"
                    "test_duration_seconds_bucket{le=\"0.5\"} 2\n"
                    "test_duration_seconds_bucket{le=\"1\"} 3\n"
                    "test_duration_seconds_bucket{le=\"+Inf\"} 4\n"
                    "test_duration_seconds_sum 4.5\n"
                    "test_duration_seconds_count 4\n"
                    "# HELP test_open Open things\n"
                    "# TYPE test_open gauge\n"
                    "test_open 1\n"
                    "# HELP test_unknown Read from a source that has no value\n"
                    "# TYPE test_unknown gauge\n");
    // promtool reads the text from a heredoc, and the echo appends its exit status so any
    // complaint appears next to a non-zero code.
    EXPECT_EQ(runCommand("promtool check metrics <<'END' 2>&1; echo \"exit $?\"\n" + text + "END\n"),
              "exit 0\n");
}

// Whole numbers print without a decimal point, very large ones in exponent form, and infinities
// and NaN in the spellings Prometheus parses.
TEST(MetricsRegistry, NumbersAsPrometheusReadsThem) {
    const std::pair<double, const char*> cases[] = {{0, "0"},        {42, "42"},         {0.001, "0.001"},
                                                    {1e21, "1e+21"}, {INFINITY, "+Inf"}, {-INFINITY, "-Inf"},
                                                    {NAN, "NaN"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(metricNumber(value), text);
}
