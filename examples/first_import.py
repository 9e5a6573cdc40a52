"""Imports the native module and shows what it is."""

import _orvik_ext

print(f"{_orvik_ext.__doc__} {_orvik_ext.__version__}")
