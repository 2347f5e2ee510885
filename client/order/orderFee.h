#pragma once
// What an order costs to upload, from the fees the service announces ("viewprices"). The
// service charges each file the upload base fee plus the per-MB fee for its size
// (1 MB = 1 048 576 bytes), that part rounded up to whole cents.
//
//   uploadFeeCents(fees, fileSizes)         the sum, or nothing for fees beyond any sane amount
//   currentFileSizes(files)                 the files' sizes now, or nothing when one is unreadable
//   uploadFeeText(fees, files, separator)   "Upload fee: 0.12", "Upload fee: ?" when unknown

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "order/uploadOrder.h"
#include "service/fundsReaders.h"

std::optional<long long> uploadFeeCents(const TFees& fees, const std::vector<std::uintmax_t>& fileSizes);

std::optional<std::vector<std::uintmax_t>> currentFileSizes(const std::vector<TUploadFile>& files);

std::string uploadFeeText(const std::optional<TFees>& fees, const std::vector<TUploadFile>& files,
                          const std::string& decimalSeparator);
