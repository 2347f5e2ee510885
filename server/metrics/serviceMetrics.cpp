/*
 * Renders the process's single metrics set as exposition text, and hands out that set, which is
 * built on first use.
 */
#include "server/metrics/serviceMetrics.h"

std::string TServiceMetrics::render() const {
    std::string out;
    // Families render in this listed order; a family left out of this list does not appear in
    // render's text.
    for (const TMetricFamily* family : std::initializer_list<const TMetricFamily*>{
             &requests, &requestSeconds, &uploadBytes, &downloadBytes, &jobsWaiting, &jobsRendering,
             &renderSeconds, &renderFailures, &refunds, &requeues, &leaseTakeovers, &databaseErrors,
             &storeErrors, &guessDelays, &connectionsOpen})
        family->render(out);
    return out;
}

TServiceMetrics& serviceMetrics() {
    static TServiceMetrics metrics;
    return metrics;
}
