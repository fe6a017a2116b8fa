"""Stands first on PYTHONPATH for the runs of b5_table without the module:
any double_byte installed on the system is hidden, and b5_table, which
imports the module where it can, judges with enc_detect and counts in
Python."""

raise ImportError("double_byte is hidden from b5_table's runs without the module")
