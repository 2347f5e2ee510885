#pragma once
// Metrics in Prometheus's text exposition format: counters, gauges and histograms, each a family
// of series told apart by their label values. Updating a series is an atomic add; finding a
// labelled series takes a lock, so callers with fixed labels keep the series they got.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TMetricFamily {
public:
    TMetricFamily(std::string name, std::string help, const char* type, std::vector<std::string> labelNames);
    virtual ~TMetricFamily() = default;
    TMetricFamily(const TMetricFamily&) = delete;
    TMetricFamily& operator=(const TMetricFamily&) = delete;

    // HELP and TYPE, then each series.
    void render(std::string& out) const;

protected:
    virtual void renderSeries(std::string& out) const = 0;
    // name{label="value",...,extra} value
    void renderSample(std::string& out, const std::string& suffix, const std::vector<std::string>& values,
                      const std::string& extraLabel, double value) const;

    const std::string name;
    const std::string help;
    const char* const type;
    const std::vector<std::string> labelNames;
};

// Series of one family by label values, made on first use; a family without labels has its one
// series from the start.
template <typename TSeries> class TSeriesMap {
public:
    template <typename... TArguments> explicit TSeriesMap(bool unlabelled, TArguments... arguments) {
        if (unlabelled)
            with({}, arguments...);
    }
    template <typename... TArguments>
    TSeries& with(const std::vector<std::string>& values, TArguments... arguments) {
        std::lock_guard lock(mutex);
        auto& entry = series[values];
        if (!entry)
            entry = std::make_unique<TSeries>(arguments...);
        return *entry;
    }
    void forEach(const std::function<void(const std::vector<std::string>&, const TSeries&)>& visit) const {
        std::lock_guard lock(mutex);
        for (const auto& [values, one] : series)
            visit(values, *one);
    }

private:
    mutable std::mutex mutex;
    std::map<std::vector<std::string>, std::unique_ptr<TSeries>> series;
};

class TCounter {
public:
    void add(double amount = 1) { total.fetch_add(amount, std::memory_order_relaxed); }
    double value() const { return total.load(std::memory_order_relaxed); }

private:
    std::atomic<double> total{0};
};

class TGauge {
public:
    void set(double to) { current.store(to, std::memory_order_relaxed); }
    void add(double amount) { current.fetch_add(amount, std::memory_order_relaxed); }
    double value() const { return current.load(std::memory_order_relaxed); }

private:
    std::atomic<double> current{0};
};

class THistogram {
public:
    explicit THistogram(const std::vector<double>* bounds);
    void observe(double value);
    // Observations up to each bound (cumulative), then all of them.
    std::vector<unsigned long long> cumulativeCounts() const;
    double sum() const { return total.load(std::memory_order_relaxed); }

private:
    const std::vector<double>& bounds;
    std::unique_ptr<std::atomic<unsigned long long>[]> counts; // per bound, and above the last
    std::atomic<double> total{0};
};

class TCounterFamily : public TMetricFamily {
public:
    TCounterFamily(std::string name, std::string help, std::vector<std::string> labelNames = {});
    TCounter& with(const std::vector<std::string>& values = {}) { return series.with(values); }

private:
    void renderSeries(std::string& out) const override;
    TSeriesMap<TCounter> series;
};

class TGaugeFamily : public TMetricFamily {
public:
    TGaugeFamily(std::string name, std::string help, std::vector<std::string> labelNames = {});
    TGauge& with(const std::vector<std::string>& values = {}) { return series.with(values); }
    // An unlabelled gauge read at each scrape (a count the database keeps); left out when the
    // source has no value.
    void readFrom(std::function<std::optional<double>()> source);

private:
    void renderSeries(std::string& out) const override;
    TSeriesMap<TGauge> series;
    mutable std::mutex sourceMutex;
    std::function<std::optional<double>()> source;
};

class THistogramFamily : public TMetricFamily {
public:
    THistogramFamily(std::string name, std::string help, std::vector<double> bounds,
                     std::vector<std::string> labelNames = {});
    THistogram& with(const std::vector<std::string>& values = {}) { return series.with(values, &bounds); }

private:
    void renderSeries(std::string& out) const override;
    const std::vector<double> bounds;
    TSeriesMap<THistogram> series;
};

// The number as Prometheus reads it: integers without a point, +Inf and NaN by name.
std::string metricNumber(double value);
