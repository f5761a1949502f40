# The end-to-end check runs the viewer host.
add_dependencies(${name} lumora-viewer)
