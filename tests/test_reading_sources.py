"""Programs of the kind analysts write, each document followed down to the
source columns every column of the result reads: views that share column
names, one view read two ways (other projections, types or HTTP params),
forks and partitions whose branches join, breakdowns over joins, renames
after with_columns_from, one reading reached along several ways. Each column
reads what its program declared, the table lists the columns its program
gave, and each reading is one source node."""
import json

import pytest

from _orvik_ext import TableBuilder, col, http_column, left_col, lit_int, right_col, sql_column
from document_walker import (SOURCE_KINDS, check, http, reading_of, readings, repeated_readings,
                             sql)


def year(view, year_, *, column="amount"):
    """A table of this year's figures of `view` by region."""
    return TableBuilder([sql_column("region", "String", view, "region"),
                         sql_column(column, "Float", view, f"SUM(amount_{year_})")])


REGION = sql("sales", "region", "String")


def amount(year_):
    return sql("sales", f"SUM(amount_{year_})", "Float")


ON_REGION = [(col("region"), col("region"))]


def by_region(table, other, suffix):
    table.join(other, "Left", ON_REGION, suffix)
    return table


def year_on_year():
    """This year's figures with last year's beside them (`_ly`): a join
    that names last year's column anew."""
    return by_region(year("sales", 2024), year("sales", 2023), "_ly")


def regions_only():
    return TableBuilder([sql_column("region", "String", "sales", "region")])


def this_year_and_last_joined():
    table = year("sales", 2024)
    table.join(year("sales", 2023), "Left", [(col("region"), col("region"))], "_prev")
    # The joined columns are read by the names the program gave.
    table.with_column("growth", col("amount") - col("amount_prev"))
    return table, {"region": {REGION}, "amount": {amount(2024)}, "region_prev": {REGION},
                   "amount_prev": {amount(2023)}, "growth": {amount(2024), amount(2023)}}


def yearly_union_built_in_a_loop():
    table = year("sales", 2020)
    for y in range(2021, 2025):
        table = TableBuilder.union([table, year("sales", y)])
    return table, {"region": {REGION}, "amount": {amount(y) for y in range(2020, 2025)}}


def last_year_through_with_columns_from():
    table = year("sales", 2024)
    table.with_columns_from(year("sales", 2023), [("amount_prev", right_col("amount"))], "Left",
                            [(col("region"), col("region"))])
    return table, {"region": {REGION}, "amount": {amount(2024)}, "amount_prev": {amount(2023)}}


def sum_and_average_of_one_column():
    def prices(projection):
        return TableBuilder([sql_column("product_id", "Int", "sales", "product_id"),
                             sql_column("price", "Float", "sales", projection)])
    table = prices("SUM(price)")
    table.join(prices("AVG(price)").rename("price", "avg_price"), "Left",
               [(col("product_id"), col("product_id"))], None)
    product = sql("sales", "product_id", "Int")
    return table, {"product_id": {product}, "price": {sql("sales", "SUM(price)", "Float")},
                   "product_id_right": {product},
                   "avg_price": {sql("sales", "AVG(price)", "Float")}}


def one_id_as_int_and_as_text():
    ids = TableBuilder([sql_column("id", "Int", "customers", "id")])
    ids.join(TableBuilder([sql_column("id", "String", "customers", "CAST(id AS TEXT)")]), "Inner",
             [(col("id"), col("id"))], "_text")
    return ids, {"id": {sql("customers", "id", "Int")},
                 "id_text": {sql("customers", "CAST(id AS TEXT)", "String")}}


def rates(base):
    return TableBuilder([http_column("day", "Date", "fx_rates", {"base": base}),
                         http_column("rate", "Float", "fx_rates", {"base": base})])


def euro_and_dollar_rates():
    table = rates("EUR")
    table.join(rates("USD"), "Inner", [(col("day"), col("day"))], "_usd")
    eur, usd = ({"base": base} for base in ("EUR", "USD"))
    return table, {"day": {http("fx_rates", eur, "Date")}, "rate": {http("fx_rates", eur, "Float")},
                   "day_usd": {http("fx_rates", usd, "Date")},
                   "rate_usd": {http("fx_rates", usd, "Float")}}


def one_request_per_year_unioned():
    years = range(2022, 2025)
    table = TableBuilder.union(
        [TableBuilder([http_column("rate", "Float", "fx_rates", {"year": y})]) for y in years])
    return table, {"rate": {http("fx_rates", {"year": y}, "Float") for y in years}}


def two_views_sharing_names(combine):
    def view(name):
        return TableBuilder([sql_column("id", "Int", name, "id"),
                             sql_column("name", "String", name, "name")])

    def of(name):
        return {"id": {sql(name, "id", "Int")}, "name": {sql(name, "name", "String")}}
    crm, catalog = of("crm"), of("catalog")
    if combine == "join":
        table = view("crm")
        table.join(view("catalog"), "Inner", [(col("id"), col("id"))], None)
        return table, crm | {f"{column}_right": read for column, read in catalog.items()}
    table = TableBuilder.union([view("crm"), view("catalog")])
    return table, {column: crm[column] | catalog[column] for column in crm}


def breakdown_over_a_join():
    table = year("sales", 2024)
    table.join(year("targets", 2024, column="target"), "Left", [(col("region"), col("region"))],
               None)
    result = table.breakdown("B", ["region"], [("amount", "sum"), ("target", "sum")]) \
        .to_table_builder()
    return result, None


def fork_branches_joined():
    table = year("sales", 2024)
    context = table.fork()
    context.add_branch().filter(col("amount") > lit_int(0)).finish_branch()
    context.add_branch().rename("amount", "all_amount").finish_branch()
    context.join_branches(0, 1, "Left", [(col("region"), col("region"))], None)
    context.union()
    return table, {"region": {REGION}, "amount": {amount(2024)}, "region_right": {REGION},
                   "all_amount": {amount(2024)}}


def partition_of_a_yearly_union():
    table = TableBuilder.union([year("sales", 2023), year("sales", 2024)])
    context = table.partition()
    context.create_branch(col("amount") > lit_int(0)).finish_branch()
    context.branch_remaining().finish_branch()
    context.union()
    return table, {"region": {REGION}, "amount": {amount(2023), amount(2024)}}


def rename_after_with_columns_from():
    table, expected = last_year_through_with_columns_from()
    table.rename("amount_prev", "last_year")
    expected["last_year"] = expected.pop("amount_prev")
    return table, expected


def branch_joining_another_contexts_branch(opener):
    def program():
        table = year("sales", 2024)
        context = getattr(table, opener)()
        other = getattr(year("targets", 2024, column="target"), opener)()
        if opener == "fork":
            branch, lookup = context.add_branch(), other.add_branch()
        else:
            branch, lookup = context.branch_remaining(), other.branch_remaining()
        branch.join(lookup, "Left", [(col("region"), col("region"))], None).finish_branch()
        context.union()
        return table, {"region": {REGION}, "amount": {amount(2024)},
                       "region_right": {sql("targets", "region", "String")},
                       "target": {sql("targets", "SUM(amount_2024)", "Float")}}
    return program


def set_table_name_after_with_columns_from(on_a_branch):
    def program():
        table, expected = last_year_through_with_columns_from()
        if not on_a_branch:
            return table.set_table_name("named"), expected
        context = table.fork()
        context.add_branch().with_columns_from(
            year("sales", 2022).fork().add_branch(), [("amount_2022", right_col("amount"))],
            "Left", [(col("region"), col("region"))]).set_table_name("named").finish_branch()
        context.union()
        return table, expected | {"amount_2022": {amount(2022)}}
    return program


def last_year_joined_with_a_year_on_year_table(on_a_branch):
    """Last year's figures read plainly on one side and under the name the
    year-on-year join gave them on the other: one reading."""
    def program():
        table = year("sales", 2023)
        if on_a_branch:
            context = table.fork()
            context.add_branch().join(year_on_year().fork().add_branch(), "Left", ON_REGION,
                                      "_yoy").finish_branch()
            context.union()
        else:
            by_region(table, year_on_year(), "_yoy")
        return table, {"region": {REGION}, "amount": {amount(2023)}, "region_yoy": {REGION},
                       "amount_yoy": {amount(2024)}, "region_ly": {REGION},
                       "amount_ly": {amount(2023)}}
    return program


def year_on_year_table_joined_with_last_year():
    return by_region(year_on_year(), year("sales", 2023), "_again"), {
        "region": {REGION}, "amount": {amount(2024)}, "region_ly": {REGION},
        "amount_ly": {amount(2023)}, "region_again": {REGION}, "amount_again": {amount(2023)}}


def after_another_year(earlier):
    """This year's figures joined with `earlier`'s, then with last year's."""
    return by_region(by_region(year("sales", 2024), year("sales", earlier), "_2y"),
                     year("sales", 2023), "_ly")


def last_year_along_two_ways():
    """Last year's figures reach one graph beside this year's, and after a
    third reading of the view."""
    table = TableBuilder.union([year_on_year(), after_another_year(2022)])
    return table, {"region": {REGION}, "amount": {amount(2024)}, "region_ly": {REGION},
                   "amount_ly": {amount(2023)}, "region_2y": {REGION},
                   "amount_2y": {amount(2022)}}


def three_tables_unioned(last):
    """A table of regions, then last year's, then `last`: the third meets
    what the middle one reads."""
    def program():
        if last == "this year":
            third = year("sales", 2024)
            expected = {"region": {REGION}, "amount": {amount(2023), amount(2024)}}
        else:
            third = year_on_year()
            expected = {"region": {REGION}, "amount": {amount(2023), amount(2024)},
                        "region_ly": {REGION}, "amount_ly": {amount(2023)}}
        return TableBuilder.union([regions_only(), year("sales", 2023), third]), expected
    return program


def union_of_a_wide_table_between_two_years():
    """The middle table reads 16 columns of the view the others read."""
    wide = TableBuilder([sql_column(f"c{j}", "Int", "sales", f"SUM(c{j})") for j in range(16)])
    table = TableBuilder.union([year("sales", 2023), wide, year("sales", 2024)])
    return table, {"region": {REGION}, "amount": {amount(2023), amount(2024)}} | {
        f"c{j}": {sql("sales", f"SUM(c{j})", "Int")} for j in range(16)}


# ---- renames where builders meet are one substitution ----------------------
# Last year's `amount` picks what this year's table reads as `amount_ly`, so
# it is read under that column, while last year's own `amount_ly` (a reading
# the view's `amount_ly` does not offer) is named anew: both at once, each
# column of a table looked up once in the names as they were before.


def year_over_year_of(year_):
    """Year `year_`'s figures and the year before's, of one view."""
    return TableBuilder([sql_column("region", "String", "sales", "region"),
                         sql_column("amount", "Float", "sales", f"SUM(amount_{year_})"),
                         sql_column("amount_ly", "Float", "sales", f"SUM(amount_{year_ - 1})")])


def figures(year_):
    return {"region": {REGION}, "amount": {amount(year_)}, "amount_ly": {amount(year_ - 1)}}


def suffixed(read, suffix):
    return {f"{column}{suffix}": sources for column, sources in read.items()}


def united(*reads):
    return {column: set().union(*(read[column] for read in reads)) for column in reads[0]}


def year_over_year_joined_with_last_years():
    table = year_over_year_of(2024)
    table.join(year_over_year_of(2023), "Left", ON_REGION, "_prev")
    return table, figures(2024) | suffixed(figures(2023), "_prev")


def three_years_joined_in_turn():
    table = year_over_year_of(2024)
    for year_ in (2023, 2022):
        table.join(year_over_year_of(year_), "Left", ON_REGION, f"_{year_}")
    return table, figures(2024) | suffixed(figures(2023), "_2023") | suffixed(
        figures(2022), "_2022")


def last_years_figures_through_with_columns_from():
    table = year_over_year_of(2024)
    table.with_columns_from(year_over_year_of(2023), [("prev", right_col("amount")),
                                                      ("prev_ly", right_col("amount_ly"))],
                            "Left", ON_REGION)
    return table, figures(2024) | {"prev": {amount(2023)}, "prev_ly": {amount(2022)}}


def years_over_years_unioned(years):
    def program():
        table = year_over_year_of(years[0])
        for year_ in years[1:]:
            table = TableBuilder.union([table, year_over_year_of(year_)])
        return table, united(*(figures(year_) for year_ in years))
    return program


# Columns a wide table adds (past 32 a table's columns are looked up
# through a hash table rather than in place).
FILLERS = [sql_column(f"f{j}", "Int", "extras", f"f{j}") for j in range(30)]
FILLERS_READ = {f"f{j}": {sql("extras", f"f{j}", "Int")} for j in range(30)}


def last_years_figures_beside_a_target_named_like_their_new_column(wide):
    """Last year's `amount` is read as this year's `amount_ly`, a name its
    table takes from another view: it reads last year's figures through a
    table of their own."""
    def program():
        table = year_over_year_of(2024)
        target = sql("targets", "SUM(target_2023)", "Float")
        table.join(TableBuilder([sql_column("region", "String", "sales", "region"),
                                 sql_column("amount", "Float", "sales", "SUM(amount_2023)"),
                                 sql_column("amount_ly", "Float", "targets", "SUM(target_2023)")]
                                + (FILLERS if wide else [])),
                   "Left", ON_REGION, "_prev")
        return table, figures(2024) | {"region_prev": {REGION}, "amount_prev": {amount(2023)},
                                       "amount_ly_prev": {target}} | (FILLERS_READ if wide else {})
    return program


def last_years_table_with_a_target_beside_next_years_figures(wide):
    """Last year's table reads its `amount_ly` from another view (a target)
    and this year's figures as `amount_next`: its `amount` and `amount_next`
    pick what this year's table reads as `amount_ly` and `amount`. Read
    under those names, `amount_ly` would come from two nodes; read through
    its table of its own, last year's `amount` would meet `amount_next` read
    as `amount`: each is read under a name of its own where it would meet."""
    def program():
        table = year_over_year_of(2024)
        target = sql("targets", "SUM(target_2023)", "Float")
        table.join(TableBuilder([sql_column("region", "String", "sales", "region"),
                                 sql_column("amount", "Float", "sales", "SUM(amount_2023)"),
                                 sql_column("amount_ly", "Float", "targets", "SUM(target_2023)"),
                                 sql_column("amount_next", "Float", "sales", "SUM(amount_2024)")]
                                + (FILLERS if wide else [])),
                   "Left", ON_REGION, "_prev")
        return table, figures(2024) | {
            "region_prev": {REGION}, "amount_prev": {amount(2023)}, "amount_ly_prev": {target},
            "amount_next": {amount(2024)}} | (FILLERS_READ if wide else {})
    return program


ORDER_ID = sql("orders", "id", "String")
CUSTOMER_ID = sql("customers", "id", "String")


def orders_with_customers_and_a_bridge():
    """Orders joined with their customers read `id` of two views, under `id`
    and `id_c`; a bridge then reads both ids under names of its own: each
    of its columns reads its own view."""
    orders = TableBuilder([sql_column("id", "String", "orders", "id"),
                           sql_column("customer", "String", "orders", "customer_id")])
    orders.join(TableBuilder([sql_column("id", "String", "customers", "id"),
                              sql_column("cname", "String", "customers", "name")]),
                "Left", [(col("customer"), col("id"))], "_c")
    bridge = TableBuilder([sql_column("order_id", "String", "orders", "id"),
                           sql_column("customer_key", "String", "customers", "id")])
    orders.join(bridge, "Left", [(col("id"), col("order_id"))], "_m")
    return orders, {"id": {ORDER_ID}, "customer": {sql("orders", "customer_id", "String")},
                    "id_c": {CUSTOMER_ID}, "cname": {sql("customers", "name", "String")},
                    "order_id": {ORDER_ID}, "customer_key": {CUSTOMER_ID}}


def a_customer_lookup_joined_with_the_bridged_orders():
    """One more meeting: a lookup of customers takes the bridged orders in."""
    orders, read = orders_with_customers_and_a_bridge()
    lookup = TableBuilder([sql_column("id", "String", "customers", "id"),
                           sql_column("segment", "String", "customers", "segment")])
    lookup.join(orders, "Left", [(col("id"), col("customer"))], "_o")
    return lookup, {"id": {CUSTOMER_ID}, "segment": {sql("customers", "segment", "String")},
                    "id_o": read.pop("id")} | read


def branches_joining_last_years_branches(opener):
    """Each branch over this year's table joins a branch of a context over
    last year's: of one fork, or of a partition each."""
    def program():
        table = year_over_year_of(2024)
        context = getattr(table, opener)()
        last_years = year_over_year_of(2023).fork() if opener == "fork" else None
        for condition in (col("amount") > lit_int(0), None):
            if opener == "fork":
                branch, lookup = context.add_branch(), last_years.add_branch()
            else:
                lookup = year_over_year_of(2023).partition().branch_remaining()
                branch = (context.branch_remaining() if condition is None
                          else context.create_branch(condition))
            branch.join(lookup, "Left", ON_REGION, "_prev").finish_branch()
            lookup.finish_branch()
        context.union()
        return table, figures(2024) | suffixed(figures(2023), "_prev")
    return program


def with_columns_from_reading_what_an_earlier_pair_writes(reads):
    """A pair reads a column that an earlier pair of the same call writes:
    it reads the joined table's, whether the pairs are applied in order or
    all at once."""
    def program():
        table = year("sales", 2024)
        if reads == "right":
            table.with_columns_from(year_over_year_of(2023),
                                    [("amount_ly", right_col("amount")),
                                     ("amount_ly2", right_col("amount_ly"))], "Left", ON_REGION)
            return table, {"region": {REGION}, "amount": {amount(2024)},
                           "amount_ly": {amount(2023)}, "amount_ly2": {amount(2022)}}
        if reads == "left, a pair before":
            # The pair that is read later writes under a drawn name, not the
            # first one.
            table.with_columns_from(year("sales", 2023), [("area", left_col("region")),
                                                          ("amount", right_col("amount")),
                                                          ("was", left_col("amount"))],
                                    "Left", ON_REGION)
            return table, {"region": {REGION}, "area": {REGION}, "amount": {amount(2023)},
                           "was": {amount(2024)}}
        was = col("amount") if reads == "col()" else left_col("amount")
        table.with_columns_from(year("sales", 2023), [("amount", right_col("amount")),
                                                      ("was", was)],
                                "Left", ON_REGION)
        return table, {"region": {REGION}, "amount": {amount(2023)}, "was": {amount(2024)}}
    return program


def a_lookup_holding_id_and_id_right():
    """The lookup holds `id` and `id_right` beside the orders' `id`: a join
    would name both `id_right`, but with_columns_from keeps none of the
    lookup's columns, only its pairs, each reading the column it names."""
    orders = TableBuilder([sql_column("id", "Int", "orders", "customer_id"),
                           sql_column("amount", "Float", "orders", "SUM(amount)")])
    customers = TableBuilder([sql_column("id", "Int", "customers", "id"),
                              sql_column("id_right", "Int", "customers", "parent_id"),
                              sql_column("name", "String", "customers", "name")])
    orders.with_columns_from(customers, [("customer", right_col("name")),
                                         ("parent", right_col("id_right")),
                                         ("checked", right_col("id"))],
                             "Left", [(col("id"), col("id"))])
    return orders, {"id": {sql("orders", "customer_id", "Int")},
                    "amount": {sql("orders", "SUM(amount)", "Float")},
                    "customer": {sql("customers", "name", "String")},
                    "parent": {sql("customers", "parent_id", "Int")},
                    "checked": {sql("customers", "id", "Int")}}


def year_over_year_over_http():
    def of(year_):
        return TableBuilder([http_column("region", "String", "sales_api", {"year": year_}),
                             http_column("amount", "Float", "sales_api", {"year": year_}),
                             http_column("amount_ly", "Float", "sales_api", {"year": year_ - 1})])

    def read(year_):
        return {"region": {http("sales_api", {"year": year_}, "String")},
                "amount": {http("sales_api", {"year": year_}, "Float")},
                "amount_ly": {http("sales_api", {"year": year_ - 1}, "Float")}}
    table = of(2024)
    table.join(of(2023), "Left", ON_REGION, "_prev")
    table = TableBuilder.union([table, of(2023).join(of(2022), "Left", ON_REGION, "_prev")])
    return table, united(read(2024) | suffixed(read(2023), "_prev"),
                         read(2023) | suffixed(read(2022), "_prev"))


TEAM_COLUMNS = ["id", "product", "name", "brand"]
# What a second team's columns of the same names pick: two names swapped,
# three rotated.
SWAPPED = ["id", "name", "product", "brand"]
ROTATED = ["id", "name", "brand", "product"]


def two_teams_picks(others, combine):
    """Two teams' builders of one view, the second's columns picking
    `others`: each reads its own team's picks."""
    on_id = [(col("id"), col("id"))]

    def team(picks):
        return TableBuilder([sql_column(column, "String", "products", pick)
                             for column, pick in zip(TEAM_COLUMNS, picks)])

    def read(picks):
        return {column: {sql("products", pick, "String")}
                for column, pick in zip(TEAM_COLUMNS, picks)}

    def program():
        table = team(TEAM_COLUMNS)
        if combine == "union":
            return TableBuilder.union([table, team(others)]), united(read(TEAM_COLUMNS),
                                                                     read(others))
        if combine == "with_columns_from":
            table.with_columns_from(team(others), [(f"{column}_b", right_col(column))
                                                   for column in TEAM_COLUMNS[1:]],
                                    "Inner", on_id)
            return table, read(TEAM_COLUMNS) | {f"{column}_b": sources for column, sources
                                                in read(others).items() if column != "id"}
        if combine == "join":
            table.join(team(others), "Inner", on_id, "_b")
        else:
            context = table.fork()
            context.add_branch().join(team(others).fork().add_branch(), "Inner", on_id,
                                      "_b").finish_branch()
            context.union()
        return table, read(TEAM_COLUMNS) | suffixed(read(others), "_b")
    return program


def a_union_taking_a_builder_again_whose_sources_a_meeting_named_anew():
    """`last_year` met after `this_year` names its column anew; the union
    takes it again, through a copy holding the very nodes."""
    this_year, last_year = year("sales", 2024), year("sales", 2023)
    table = TableBuilder.union([this_year, last_year, TableBuilder.union([last_year])])
    return table, {"region": {REGION}, "amount": {amount(2024), amount(2023)}}


PROGRAMS = [
    pytest.param(this_year_and_last_joined, id="join with _prev"),
    pytest.param(yearly_union_built_in_a_loop, id="yearly union in a loop"),
    pytest.param(last_year_through_with_columns_from, id="with_columns_from last year"),
    pytest.param(sum_and_average_of_one_column, id="SUM and AVG, right renamed"),
    pytest.param(one_id_as_int_and_as_text, id="id as Int and as text"),
    pytest.param(euro_and_dollar_rates, id="HTTP EUR and USD"),
    pytest.param(one_request_per_year_unioned, id="HTTP request per year"),
    pytest.param(lambda: two_views_sharing_names("join"), id="join of views sharing names"),
    pytest.param(lambda: two_views_sharing_names("union"), id="union of views sharing names"),
    pytest.param(breakdown_over_a_join, id="breakdown over a join"),
    pytest.param(fork_branches_joined, id="fork branches joined"),
    pytest.param(partition_of_a_yearly_union, id="partition of a yearly union"),
    pytest.param(rename_after_with_columns_from, id="rename after with_columns_from"),
    pytest.param(branch_joining_another_contexts_branch("fork"),
                 id="fork branch joins another fork's branch"),
    pytest.param(branch_joining_another_contexts_branch("partition"),
                 id="partition branch joins another partition's branch"),
    pytest.param(set_table_name_after_with_columns_from(False),
                 id="set_table_name after with_columns_from"),
    pytest.param(set_table_name_after_with_columns_from(True),
                 id="set_table_name on a branch after with_columns_from"),
    pytest.param(last_year_joined_with_a_year_on_year_table(False),
                 id="last year joined with a year-on-year table"),
    pytest.param(last_year_joined_with_a_year_on_year_table(True),
                 id="fork branch joins a branch over a year-on-year table"),
    pytest.param(year_on_year_table_joined_with_last_year,
                 id="year-on-year table joined with last year"),
    pytest.param(last_year_along_two_ways, id="last year along two ways"),
    pytest.param(three_tables_unioned("this year"), id="union of regions, last year, this year"),
    pytest.param(three_tables_unioned("year on year"),
                 id="union of regions, last year, a year-on-year table"),
    pytest.param(union_of_a_wide_table_between_two_years,
                 id="union of a wide table between two years"),
    pytest.param(year_over_year_joined_with_last_years, id="year over year joined with last year's"),
    pytest.param(three_years_joined_in_turn, id="three years' year over year joined in turn"),
    pytest.param(last_years_figures_through_with_columns_from,
                 id="year over year, last year's through with_columns_from"),
    *(pytest.param(last_years_figures_beside_a_target_named_like_their_new_column(wide),
                   id=f"last year's figures beside a target named like their new column{what}")
      for wide, what in ((False, ""), (True, ", 33 columns"))),
    *(pytest.param(last_years_table_with_a_target_beside_next_years_figures(wide),
                   id=f"last year's table with a target beside next year's figures{what}")
      for wide, what in ((False, ""), (True, ", 34 columns"))),
    pytest.param(orders_with_customers_and_a_bridge, id="orders, customers and a bridge"),
    pytest.param(a_customer_lookup_joined_with_the_bridged_orders,
                 id="a customer lookup joined with the bridged orders"),
    pytest.param(years_over_years_unioned([2024, 2023]), id="years over years unioned"),
    pytest.param(years_over_years_unioned([2024, 2023, 2022, 2021]),
                 id="years over years unioned in a loop"),
    pytest.param(branches_joining_last_years_branches("fork"),
                 id="fork branches join branches over last year's year over year"),
    pytest.param(branches_joining_last_years_branches("partition"),
                 id="partition branches join branches over last year's year over year"),
    *(pytest.param(with_columns_from_reading_what_an_earlier_pair_writes(reads),
                   id=f"with_columns_from reading what an earlier pair writes, {reads} side")
      for reads in ("right", "left", "left, a pair before", "col()")),
    pytest.param(a_lookup_holding_id_and_id_right, id="a lookup holding id and id_right"),
    pytest.param(year_over_year_over_http, id="year over year over HTTP, joined and unioned"),
    *(pytest.param(two_teams_picks(others, combine), id=f"two teams' names {what}, {combine}")
      for others, what in ((SWAPPED, "swapped"), (ROTATED, "rotated"))
      for combine in ("join", "with_columns_from", "union", "fork branch")),
    pytest.param(a_union_taking_a_builder_again_whose_sources_a_meeting_named_anew,
                 id="union taking again a builder whose sources were named anew"),
]


@pytest.mark.parametrize("program", PROGRAMS)
def test_each_column_reads_the_sources_its_program_declared(program):
    table, expected = program()
    doc = json.loads(table.build_json())
    check(doc)
    if expected is None:
        # A breakdown's levels total what the joined table reads.
        read = readings(doc)
        assert read["amount"] == {amount(2024)} and read["target"] == {
            sql("targets", "SUM(amount_2024)", "Float")}
        return
    assert readings(doc) == expected
    assert table.list_current_columns() == list(expected)
    assert not repeated_readings(doc)


def test_equal_sources_reached_twice_are_one_node():
    def sources_read(table):
        return [reading_of(node["spec"]) for node in json.loads(table.build_json())
                if node["spec"]["type"] in SOURCE_KINDS]
    # A changed copy joined to its original; one lookup joined twice.
    table = year("sales", 2024)
    table.join(TableBuilder.union([table]).filter(col("amount") > lit_int(0)), "Left",
               [(col("region"), col("region"))], None)
    assert sources_read(table) == [REGION, amount(2024)]
    orders = TableBuilder([sql_column("region", "String", "orders", "region")])
    lookup = year("sales", 2024)
    for suffix in ("_first", "_again"):
        orders.join(lookup, "Left", [(col("region"), col("region"))], suffix)
    assert sorted(sources_read(orders)) == sorted(
        [sql("orders", "region", "String"), REGION, amount(2024)])


EU_2024 = {"filter": {"region": "EU", "year": 2024}, "currency": "EUR"}
# The same request, its nested members in another order.
EU_2024_REORDERED = {"currency": "EUR", "filter": {"year": 2024, "region": "EU"}}


@pytest.mark.parametrize("combine", ["join", "union"])
@pytest.mark.parametrize("first, second", [(EU_2024, EU_2024_REORDERED),
                                           (EU_2024_REORDERED, EU_2024)])
def test_http_params_in_another_member_order_are_one_reading(combine, first, second):
    def sales(params):
        return TableBuilder([http_column("day", "Date", "sales_api", params),
                             http_column("amount", "Float", "sales_api", params)])
    table = sales(first)
    if combine == "join":
        table.join(sales(second), "Left", [(col("day"), col("day"))], "_again")
    else:
        table = TableBuilder.union([table, sales(second)])
    doc = json.loads(table.build_json())
    check(doc)
    assert not repeated_readings(doc)
    day, amount_ = http("sales_api", EU_2024, "Date"), http("sales_api", EU_2024, "Float")
    expected = {"day": {day}, "amount": {amount_}}
    if combine == "join":
        expected |= {"day_again": {day}, "amount_again": {amount_}}
    assert readings(doc) == expected
    # The one node of each reading is written as the program first gave it.
    written = [node["spec"]["params"] for node in doc if node["spec"]["type"] == "HttpValueNode"]
    assert len(written) == 2
    for params in written:
        assert list(params["filter"]) == list(first["filter"])
    # Another value nested there is another reading.
    table = sales(first)
    table.join(sales({"filter": {"year": 2023, "region": "EU"}, "currency": "EUR"}), "Left",
               [(col("day"), col("day"))], "_ly")
    doc = json.loads(table.build_json())
    check(doc)
    assert len([node for node in doc if node["spec"]["type"] == "HttpValueNode"]) == 4


def query_columns(table):
    """{(view, projection): column name} of the SQL sources of `table`'s
    document."""
    return {(spec["data_view_name"], spec["sql_projection"]): spec["column_name"] or node["name"]
            for node in json.loads(table.build_json())
            for spec in [node["spec"]] if spec["type"] == "SqlValueNode"}


def test_a_column_is_named_anew_only_where_its_view_reads_it_otherwise():
    # Views that share column names keep them: each view's query names its
    # own columns.
    for combine in ("join", "union"):
        table, _ = two_views_sharing_names(combine)
        assert set(query_columns(table).values()) == {"id", "name"}, combine
    # Last year's figures are named anew by what they read, the same along
    # every way: directly beside this year's, or after another year's.
    direct = query_columns(year_on_year())
    after_2022 = query_columns(after_another_year(2022))
    last_year = ("sales", "SUM(amount_2023)")
    assert direct[last_year].startswith("amount@")
    assert after_2022[last_year] == direct[last_year]
    assert after_2022[("sales", "SUM(amount_2022)")] != direct[last_year]
