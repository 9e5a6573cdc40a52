"""A sales report as a calculation graph, run on the engine when one is set.

Order lines come from a SQL data view, exchange rates from an HTTP data view;
the lines get a net amount in euros (expressions and a conditional discount),
are joined with the rates, totalled per region and product, and broken down
by region and product.

The node document is always printed. The calculation is executed when an
engine is configured: ORVIK_API_URL (with ORVIK_API_AUTH_TOKEN and
ORVIK_API_TENANT as your engine needs), an orvik.toml in this directory or
above, or ~/.orvik/config.toml with an [engine] table.
"""

import os
import pathlib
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


def engine_configured():
    if os.environ.get("ORVIK_API_URL") or os.environ.get("orvik_api_url"):
        return True
    here = pathlib.Path.cwd()
    if any((folder / "orvik.toml").is_file() for folder in (here, *here.parents)):
        return True
    return (pathlib.Path.home() / ".orvik" / "config.toml").is_file()


def main():
    report = sales_report()
    print(report.build_json())
    if not engine_configured():
        print("\nNo engine configured, so the calculation was not run. Point it at one with\n"
              "  ORVIK_API_URL=https://your-engine.example ORVIK_API_AUTH_TOKEN='Bearer ...' "
              "python3 examples/sales_report.py\n"
              "or an [engine] table (url, auth_token, tenant, ...) in ./orvik.toml or "
              "~/.orvik/config.toml.")
        return 0
    try:
        answer = report.execute(params={"year": 2024})
    except (RuntimeError, ValueError) as error:
        print(f"\nThe engine did not answer the calculation: {error}", file=sys.stderr)
        return 1
    print("\nAnswer of the engine:")
    print(answer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
