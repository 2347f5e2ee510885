#pragma once
// quarvel-service --data DIR --credit ADDRESS AMOUNT: the operator adds funds to an account
// once its owner has paid. Works beside a running service (the database allows a second writer).

#include "server/config/serviceConfig.h"

// Adds the funds and logs the credit; returns the program's exit code.
int creditAccount(const TServiceConfig& config);
