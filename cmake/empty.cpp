// Translation unit for the shared library; its contents come from whole archives.
