/*
 * Renders metric families as Prometheus text. render prints a family's HELP and TYPE lines, then
 * its subclass's renderSeries walks the series map and prints one sample line per series. Each
 * line goes through renderSample, which builds the label set and formats the value with
 * metricNumber. Histograms keep one atomic count per bucket and turn them into the cumulative
 * counts the format expects only when rendered. A gauge can instead take its value from a source
 * function called at each scrape.
 */
#include "server/metrics/metricsRegistry.h"

#include <charconv>
#include <cmath>

namespace {

// Label values escape backslash, double quote and newline: a"b becomes a\"b, and a line break
// becomes the two characters \n.
std::string escapedLabelValue(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

// HELP text escapes only backslash and newline, so quotes stay as they are.
std::string escapedHelp(const std::string& help) {
    std::string escaped;
    for (const char c : help)
        escaped += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    return escaped;
}

} // namespace

std::string metricNumber(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    // to_chars without a format gives the shortest text that reads back to the same double, so 3.0
    // prints as 3 and 0.25 as 0.25.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

TMetricFamily::TMetricFamily(std::string name, std::string help, const char* type,
                             std::vector<std::string> labelNames)
    : name(std::move(name)), help(std::move(help)), type(type), labelNames(std::move(labelNames)) {}

void TMetricFamily::render(std::string& out) const {
    out += "# HELP " + name + " " + escapedHelp(help) + "\n# TYPE " + name + " " + type + "\n";
    renderSeries(out);
}

void TMetricFamily::renderSample(std::string& out, const std::string& suffix,
                                 const std::vector<std::string>& values, const std::string& extraLabel,
                                 double value) const {
    out += name + suffix;
    std::string labels;
    // Values beyond the family's label names are ignored, and the extra label, such as a
    // histogram's le, always comes last. Without any label the braces are left out: jobs 4, but
    // jobs_bucket{kind="mp3",le="0.5"} 4.
    for (std::size_t i = 0; i < labelNames.size() && i < values.size(); ++i)
        labels += (labels.empty() ? "" : ",") + labelNames[i] + "=\"" + escapedLabelValue(values[i]) + "\"";
    if (!extraLabel.empty())
        labels += (labels.empty() ? "" : ",") + extraLabel;
    if (!labels.empty())
        out += "{" + labels + "}";
    out += " " + metricNumber(value) + "\n";
}

// bounds is kept by reference, so the vector must outlive the histogram; the family passes its own
// member. The one extra slot counts values above the last bound.
THistogram::THistogram(const std::vector<double>* bounds)
    : bounds(*bounds), counts(new std::atomic<unsigned long long>[bounds->size() + 1]) {
    for (std::size_t i = 0; i <= bounds->size(); ++i)
        counts[i] = 0;
}

void THistogram::observe(double value) {
    std::size_t slot = 0;
    // A value equal to a bound stays in that bound's slot, matching le as "less or equal". With
    // bounds {1, 5}, a value of 5 lands in slot 1 and 7 in slot 2.
    while (slot < bounds.size() && value > bounds[slot])
        ++slot;
    counts[slot].fetch_add(1, std::memory_order_relaxed);
    total.fetch_add(value, std::memory_order_relaxed);
}

std::vector<unsigned long long> THistogram::cumulativeCounts() const {
    std::vector<unsigned long long> cumulative;
    unsigned long long running = 0;
    // Per-slot counts {2, 3, 1} become {2, 5, 6}, so the last entry is the total count.
    for (std::size_t i = 0; i <= bounds.size(); ++i) {
        running += counts[i].load(std::memory_order_relaxed);
        cumulative.push_back(running);
    }
    return cumulative;
}

TCounterFamily::TCounterFamily(std::string name, std::string help, std::vector<std::string> labelNames)
    : TMetricFamily(std::move(name), std::move(help), "counter", std::move(labelNames)),
      series(this->labelNames.empty()) {}

void TCounterFamily::renderSeries(std::string& out) const {
    series.forEach([&](const std::vector<std::string>& values, const TCounter& counter) {
        renderSample(out, "", values, "", counter.value());
    });
}

TGaugeFamily::TGaugeFamily(std::string name, std::string help, std::vector<std::string> labelNames)
    : TMetricFamily(std::move(name), std::move(help), "gauge", std::move(labelNames)),
      series(this->labelNames.empty()) {}

void TGaugeFamily::readFrom(std::function<std::optional<double>()> reader) {
    std::lock_guard lock(sourceMutex);
    source = std::move(reader);
}

void TGaugeFamily::renderSeries(std::string& out) const {
    {
        std::lock_guard lock(sourceMutex);
        // A source replaces the stored series entirely; when it has no value, the family prints
        // only its HELP and TYPE lines. The source runs under sourceMutex, so readFrom waits for a
        // read in progress.
        if (source) {
            if (const std::optional<double> value = source())
                renderSample(out, "", {}, "", *value);
            return;
        }
    }
    series.forEach([&](const std::vector<std::string>& values, const TGauge& gauge) {
        renderSample(out, "", values, "", gauge.value());
    });
}

THistogramFamily::THistogramFamily(std::string name, std::string help, std::vector<double> bounds,
                                   std::vector<std::string> labelNames)
    : TMetricFamily(std::move(name), std::move(help), "histogram", std::move(labelNames)),
      bounds(std::move(bounds)), series(this->labelNames.empty(), &this->bounds) {}

void THistogramFamily::renderSeries(std::string& out) const {
    series.forEach([&](const std::vector<std::string>& values, const THistogram& histogram) {
        const std::vector<unsigned long long> counts = histogram.cumulativeCounts();
        // Prints each bound's bucket, then +Inf with the total, which _count repeats; _sum is the
        // raw sum of the observed values.
        for (std::size_t i = 0; i < bounds.size(); ++i)
            renderSample(out, "_bucket", values, "le=\"" + metricNumber(bounds[i]) + "\"", double(counts[i]));
        renderSample(out, "_bucket", values, "le=\"+Inf\"", double(counts.back()));
        renderSample(out, "_sum", values, "", histogram.sum());
        renderSample(out, "_count", values, "", double(counts.back()));
    });
}
