"""A sales report as a calculation graph, run on the engine when one is set.

Order lines come from a SQL data view, exchange rates from an HTTP data view;
the lines get a net amount in euros (expressions and a conditional discount),
are joined with the rates, totalled per region and product, and broken down
by region and product.

The node document is always printed. Whether an engine is set is asked of the
module's own configuration, `OrvikConfig()`, which is also the configuration
the calculation runs with: an engine is set when its URL is not the module's
default. The URL comes, the first found winning, from ORVIK_API_URL, the
[engine] table of the configuration file, or the server of the current
context of the command-line tool vedovoda. The configuration file is
orvik.toml in the working directory (a parent folder's is not read), or only
when the working directory has none, ~/.orvik/config.toml. Set
ORVIK_API_AUTH_TOKEN and ORVIK_API_TENANT (or auth_token and tenant in the
file) as your engine needs.
"""

import sys

import _orvik_ext as ox
from _orvik_ext import col, lit_float, lit_str, when_condition


def sales_report():
    lines = ox.TableBuilder([
        ox.sql_column("order_id", "Int", "order_lines", "order_id"),
        ox.sql_column("region", "String", "order_lines", "region"),
        ox.sql_column("product", "String", "order_lines", "product"),
        ox.sql_column("currency", "String", "order_lines", "currency"),
        ox.sql_column("quantity", "Int", "order_lines", "quantity"),
        ox.sql_column("unit_price", "Float", "order_lines", "unit_price"),
    ])
    rates = ox.TableBuilder([
        ox.http_column("rate_currency", "String", "fx_rates", {"field": "currency", "base": "EUR"}),
        ox.http_column("rate", "Float", "fx_rates", {"field": "rate", "base": "EUR"}),
    ])
    gross = col("quantity") * col("unit_price")
    discount = (when_condition(col("quantity") > ox.lit_int(100)).then(lit_float(0.9))
                .otherwise(lit_float(1.0)))
    return (lines
            .filter(col("region") != lit_str(""))
            .with_column("gross", gross)
            .with_column("net", gross * discount)
            .join(rates, "Left", [(col("currency"), col("rate_currency"))], None)
            .with_column("net_eur", (col("net") / col("rate")).round(2))
            .breakdown("sales_by_region", ["region", "product"],
                       [("net_eur", "sum"), ("quantity", "sum")])
            .to_table_builder())


# What OrvikConfig() holds when nothing names an engine.
DEFAULT_ENGINE_URL = "https://engine.orvik.example.com"


def main():
    report = sales_report()
    print(report.build_json())
    try:
        config = ox.OrvikConfig()
    except ValueError as error:
        print(f"\nThe engine configuration cannot be used: {error}", file=sys.stderr)
        return 1
    if config.url == DEFAULT_ENGINE_URL:
        print("\nNo engine configured, so the calculation was not run. Point it at one with\n"
              "  ORVIK_API_URL=https://your-engine.example ORVIK_API_AUTH_TOKEN='Bearer ...' "
              "python3 examples/sales_report.py\n"
              "or an [engine] table (url, auth_token, tenant, ...) in ./orvik.toml or "
              "~/.orvik/config.toml.")
        return 0
    try:
        answer = report.execute(params={"year": 2024}, config=config)
    except (RuntimeError, ValueError) as error:
        print(f"\nThe engine did not answer the calculation: {error}", file=sys.stderr)
        return 1
    print("\nAnswer of the engine:")
    print(answer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
