"""Pictures of a run's results (PNG files), drawn with matplotlib when it is installed.

matplotlib is imported only when a picture is drawn, so the binding works
without it; the figures are drawn on their own canvas, leaving any pyplot
session and backend of the caller alone.
"""


class PlottingUnavailable(ImportError):
    """matplotlib cannot be imported."""


def _figure():
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError as err:
        raise PlottingUnavailable(
            "matplotlib is not available (%s): install it with 'apt-get install "
            "python3-matplotlib' (Debian, for /usr/bin/python3) or 'python3 -m pip install "
            "matplotlib'" % err) from None
    figure = Figure(figsize=(7.0, 5.0))
    FigureCanvasAgg(figure)
    return figure


def plot_heights(result, path):
    """The column's height at every results-writer call against time."""
    figure = _figure()
    axes = figure.add_subplot(1, 1, 1)
    axes.plot(result.RTIME, result.RHGT, marker="o", label="height")
    if result.CTIME:
        axes.plot(result.CTIME, result.CHGT, linewidth=0.8, label="soil height (desiccation)")
    if result.has_steady:
        axes.axhline(result.steady_height, linestyle="--", color="grey", label="steady state")
    axes.set_xlabel("time")
    axes.set_ylabel("height")
    axes.grid(True, alpha=0.3)
    axes.legend()
    figure.savefig(path, format="png", dpi=100)
    return path


def plot_profiles(result, path):
    """Void ratio against elevation, one curve per results-writer call."""
    figure = _figure()
    axes = figure.add_subplot(1, 1, 1)
    for time, elevations, voids in zip(result.RTIME, result.RELEV, result.RVOID):
        axes.plot(voids, elevations, label="t = %g" % time)
    axes.set_xlabel("void ratio")
    axes.set_ylabel("elevation")
    axes.grid(True, alpha=0.3)
    if result.RTIME:
        axes.legend(fontsize="small")
    figure.savefig(path, format="png", dpi=100)
    return path
