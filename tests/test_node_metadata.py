"""NodeMetadata: constructor, the two properties and the printed form."""

import inspect

import numpy as np
import pytest

from _orvik_ext import NodeMetadata


@pytest.mark.parametrize(
    "metadata, text",
    [
        (NodeMetadata(), "NodeMetadata(exclude_from_output=None, source=None)"),
        (NodeMetadata(True, "user"), "NodeMetadata(exclude_from_output=true, source='user')"),
        (NodeMetadata(exclude_from_output=False), "NodeMetadata(exclude_from_output=false, source=None)"),
        (NodeMetadata(source="it's"), "NodeMetadata(exclude_from_output=None, source='it's')"),
        (NodeMetadata(source=""), "NodeMetadata(exclude_from_output=None, source='')"),
        (NodeMetadata(np.bool_(True), None), "NodeMetadata(exclude_from_output=true, source=None)"),
        (NodeMetadata(None, None), "NodeMetadata(exclude_from_output=None, source=None)"),
    ],
)
def test_printed_form(metadata, text):
    assert repr(metadata) == text


@pytest.mark.parametrize(
    "kwargs, flag, source",
    [
        ({}, None, None),
        ({"exclude_from_output": True}, True, None),
        ({"exclude_from_output": np.False_}, False, None),
        ({"source": "local_nodes"}, None, "local_nodes"),
        ({"source": ""}, None, ""),
    ],
)
def test_properties_read_what_was_given(kwargs, flag, source):
    metadata = NodeMetadata(**kwargs)
    assert metadata.exclude_from_output is flag
    assert metadata.source == source
    assert type(metadata.source) is (str if source is not None else type(None))


def test_properties_can_be_written_and_cleared():
    metadata = NodeMetadata(True, "user")
    metadata.exclude_from_output = False
    metadata.source = "system"
    assert repr(metadata) == "NodeMetadata(exclude_from_output=false, source='system')"
    metadata.source = None
    metadata.exclude_from_output = None
    assert metadata.source is None
    assert repr(metadata) == "NodeMetadata(exclude_from_output=None, source=None)"


@pytest.mark.parametrize(
    "kwargs, argument",
    [
        ({"exclude_from_output": 1}, "exclude_from_output"),
        ({"exclude_from_output": 0}, "exclude_from_output"),
        ({"exclude_from_output": "true"}, "exclude_from_output"),
        ({"source": 3}, "source"),
        ({"source": b"user"}, "source"),
        # Both wrong: the first parameter is converted first.
        ({"exclude_from_output": 1, "source": 3}, "exclude_from_output"),
    ],
)
def test_constructor_errors_name_the_argument(kwargs, argument):
    with pytest.raises(TypeError, match=f"^argument '{argument}': ") as raised:
        NodeMetadata(**kwargs)
    assert isinstance(raised.value.__cause__, TypeError)


@pytest.mark.parametrize(
    "attribute, value",
    [("exclude_from_output", 1), ("exclude_from_output", "yes"), ("source", 7), ("source", ["a"])],
)
def test_a_wrong_write_names_value_and_changes_nothing(attribute, value):
    metadata = NodeMetadata(True, "user")
    with pytest.raises(TypeError, match="^argument 'value': "):
        setattr(metadata, attribute, value)
    assert repr(metadata) == "NodeMetadata(exclude_from_output=true, source='user')"


@pytest.mark.parametrize("attribute", ["exclude_from_output", "source"])
def test_properties_cannot_be_deleted(attribute):
    metadata = NodeMetadata(True, "user")
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(metadata, attribute)
    assert repr(metadata) == "NodeMetadata(exclude_from_output=true, source='user')"


def test_source_subclass_of_str_is_stored_as_text():
    class Name(str):
        pass

    metadata = NodeMetadata(source=Name("user"))
    assert type(metadata.source) is str and metadata.source == "user"


def test_docstrings():
    assert NodeMetadata.__text_signature__ == "(exclude_from_output=None, source=None)"
    assert str(inspect.signature(NodeMetadata)) == "(exclude_from_output=None, source=None)"
    assert NodeMetadata.__doc__.startswith("Metadata associated with a node in the calculation graph.")
    assert NodeMetadata.exclude_from_output.__doc__.startswith("Get the exclude_from_output flag.")
    assert NodeMetadata.source.__doc__.startswith("Get the source of this node.")


def test_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (NodeMetadata,), {})
