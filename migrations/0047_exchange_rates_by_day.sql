-- One rate per source and day: today's and tomorrow's coexist.
DROP INDEX ux_exchange_rates_latest;
CREATE UNIQUE INDEX ux_exchange_rates_day ON exchange_rates (currency_from, currency_to, source, effective_date);
