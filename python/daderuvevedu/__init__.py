"""DadeRuvevedu: adaptive columnar compression for Apache Arrow tables.

Everything lives in the extension module ``_daderuvevedu``; this package
re-exports its names (``__all__``) and its documentation.
"""

from ._daderuvevedu import *  # noqa: F401,F403
from ._daderuvevedu import __all__, __doc__, __version__  # noqa: F401
