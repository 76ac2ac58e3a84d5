"""The C++ types of member slots and accessors."""

SLOT_TYPES = {
    "text": "char*",
    "borrowed": "char*",
    "number": "int32_t",
    "unsigned": "uint32_t",
    "short": "uint32_t",
    "oid": "OIDstructure",
    "block": "ADObject_sequence*",
    "reference": "os_reference*",
    "set": "os_set",
    "list": "os_list",
    "text_list": "os_list",
}

# What a setter of each storage takes.
SETTER_ARGS = {
    "text": "const char*",
    "borrowed": "const char*",
    "number": "int32_t",
    "unsigned": "uint32_t",
    "short": "uint16_t",
    "oid": "const OIDstructure*",
    "block": "const ADObject_sequence*",
}

GETTER_RESULTS = {
    "text": "char*",
    "borrowed": "char*",
    "number": "int32_t",
    "unsigned": "uint32_t",
    "short": "uint16_t",
    "oid": "OIDstructure*",
    "block": "ADObject_sequence*",
    "reference": "os_reference*",
    "set": "os_set&",
    "list": "os_list&",
    "text_list": "os_list&",
}


def slot_type(member):
    storage = member.shape
    if storage == "embedded":
        return member.type_name
    if storage == "set_pointer":
        return "os_set*"
    if storage == "link_set":
        return "os_set"
    if storage == "link_one":
        return f"{member.link}*"
    if storage in ("single", "pointer"):
        return f"{member.type_name}*"
    return SLOT_TYPES[storage]


def getter_result(member):
    storage = member.shape
    if storage == "embedded":
        return f"{member.type_name}*"
    if storage == "set_pointer":
        return "os_set*"
    if storage == "link_set":
        return "os_collection&"
    if storage == "link_one":
        return f"{member.link}*"
    if storage in ("single", "pointer"):
        return f"{member.type_name}*"
    return GETTER_RESULTS[storage]


def setter_arg(member):
    """The parameter type of the generated setter; None when the member has none."""
    storage = member.shape
    if storage in ("link_set", "link_one"):
        return f"{member.type_name}*"
    if storage == "embedded":
        return f"const {member.type_name}*"
    if storage == "set_pointer":
        return "os_set*"
    if storage == "pointer":
        return f"const {member.type_name}*"
    if storage == "single":
        return f"{member.type_name}*"
    if storage in ("set", "list"):
        return f"{member.element_class}*"
    return SETTER_ARGS.get(storage)


def setter_result(member):
    """A link row's setter answers the link that ties the two objects."""
    return "ADLink*" if member.link_row else "void"


def has_generated_getter(member):
    return not member.computed and not member.link_end and "hand-getter" not in member.options


def has_forwarding_setter(member):
    """A collector's versioned row with a setter on the version class, generated or not."""
    if member.read_only:
        return False
    if member.computed or "hand-setter" in member.options:
        return True
    return setter_arg(member) is not None


def has_generated_setter(member):
    if member.link_end:
        return False
    if member.computed or member.read_only or "hand-setter" in member.options:
        return False
    return setter_arg(member) is not None


def has_setter(member):
    """Whether set() reaches a setter, generated or hand-written."""
    if member.link_end:
        return True
    if member.read_only:
        return False
    if member.computed or "hand-setter" in member.options:
        return True
    return setter_arg(member) is not None


def has_link_functions(member):
    """Relationship rows with exported link and unlink steps."""
    if not member.relationship or member.storage == "text_list" or member.link_end:
        return False
    return bool(member.inverse) or not member.read_only


def is_many(member):
    return member.storage in ("set", "list")
