import json
import re

import pytest

# Generated names are a prefix, "@" and seven random letters or digits.
GENERATED_NAME = re.compile(r"@[A-Za-z0-9]{7}")


def mask_names(text: str) -> str:
    """The text with the random part of every generated name replaced by XXXXXXX."""
    return GENERATED_NAME.sub("@XXXXXXX", text)


@pytest.fixture
def graph():
    """Builds a builder's node document and parses it, generated names masked."""

    def build(builder):
        return json.loads(mask_names(builder.build_json()))

    return build
