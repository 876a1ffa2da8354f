# Type stubs for the package: its five submodules and the nine names it re-exports.
from . import cli as cli
from . import decorators as decorators
from . import leaf as leaf
from . import node as node
from . import utils as utils
from .cli import UserSelect as UserSelect
from .cli import print_md as print_md
from .decorators import add_multi_type_field as add_multi_type_field
from .decorators import add_union_field as add_union_field
from .decorators import set_discriminator as set_discriminator
from .decorators import set_doc as set_doc
from .decorators import set_title as set_title
from .leaf import ConfigLeaf as ConfigLeaf
from .node import ConfigNode as ConfigNode
