#include "orvik/dsl/repeated_column.hpp"

#include "orvik/support/quoted_text.hpp"

namespace orvik::dsl {

RepeatedColumn repeated_column(std::string_view operation, const ColumnName& column,
                               std::string_view why, std::string_view remedy) {
  std::string message(operation);
  message += " would give two columns the name ";
  append_quoted_text(message, column.view());
  message += " (";
  message += why;
  message += "), and a table keeps one column per name. ";
  message += remedy;
  return RepeatedColumn{column, std::move(message)};
}

}  // namespace orvik::dsl
